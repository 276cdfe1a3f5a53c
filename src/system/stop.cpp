#include "system/stop.h"

namespace tallimer {

void stopWithError(int number) {
  throw ProgramStop{number, std::nullopt};
}

void normalEnd() {
  throw ProgramStop{0, std::nullopt};
}

}  // namespace tallimer
