#pragma once
// A point of observation at each step of the run's end, which main passes as the
// step finishes. The program's own definition (end_step_hook.cpp) does nothing; a
// build that measures the end links a definition of its own in its place.

namespace tallimer {

enum class EndStep { kSaved, kTuneStopped, kHandedBack };

void endStepFinished(EndStep step);

}  // namespace tallimer
