#include "end_step_hook.h"

namespace tallimer {

void endStepFinished(EndStep) {}

}  // namespace tallimer
