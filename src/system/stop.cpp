#include "system/stop.h"

#include <exception>
#include <new>
#include <utility>

namespace tallimer {
namespace {

// The steps under way on this thread, innermost first, and the innermost step
// that an exception has left since the last caughtStop. Only the main thread
// runs steps; the tune's threads never stop the run.
thread_local const ScopedPosition* innermostStep = nullptr;
thread_local std::optional<CallPosition> stepLeftByException;

}  // namespace

ScopedPosition::ScopedPosition(CallPosition position)
    : position_(position),
      enclosing_(innermostStep),
      exceptionsAtStart_(std::uncaught_exceptions()) {
  // A step begun in the normal flow, outside every other, starts afresh: an
  // exception that left earlier steps has been dealt with.
  if (enclosing_ == nullptr && exceptionsAtStart_ == 0) stepLeftByException.reset();
  innermostStep = this;
}

ScopedPosition::~ScopedPosition() {
  innermostStep = enclosing_;
  // Unwinding: the first step left is the innermost one the exception passed.
  if (std::uncaught_exceptions() > exceptionsAtStart_ && !stepLeftByException) {
    stepLeftByException = position_;
  }
}

void stopWithError(ErrorNumber number, CallPosition position) {
  throw ProgramStop{number, position};
}

void stopWithError(ErrorNumber number) {
  if (innermostStep != nullptr) stopWithError(number, innermostStep->position());
  throw ProgramStop{number, std::nullopt};
}

void normalEnd() {
  throw ProgramStop{kNormalEnd, std::nullopt};
}

ProgramStop caughtStop() {
  const std::optional<CallPosition> left = std::exchange(stepLeftByException, std::nullopt);
  try {
    throw;
  } catch (const ProgramStop& stop) {
    return stop;
  } catch (const std::bad_alloc&) {
    return ProgramStop{kOutOfMemory, left};
  } catch (...) {
    // Whatever its type, the exception left the same steps on its way here.
    return ProgramStop{kInternalError, left};
  }
}

}  // namespace tallimer
