#pragma once
// How a run ends. Every failure, however deep, becomes a ProgramStop that is
// caught once in main; unwinding on the way closes whatever is open.

#include <cstdint>
#include <optional>

#include "system/error_number.h"

namespace tallimer {

// Where in the reminder logic the failing call was made: shown as ssss:oooo.
struct CallPosition {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CallPosition&, const CallPosition&) = default;
};

struct ProgramStop {
  ErrorNumber currentError = kNormalEnd;
  std::optional<CallPosition> position;
};

// Ends the run with an error report at `position`. Never returns.
[[noreturn]] void stopWithError(ErrorNumber number, CallPosition position);

// Ends the run with an error report at the position of the innermost step
// under way (see ScopedPosition), or without one outside every step.
[[noreturn]] void stopWithError(ErrorNumber number);

// Ends the run silently, as after the last step of the reminder run. Never returns.
[[noreturn]] void normalEnd();

// Marks the step that the code in its scope carries out, for the callees that
// stop without knowing where they were called from: while it lives, a stop
// without a position, memory running out and any other exception are
// reported at this position. Steps nest; the innermost one counts.
class ScopedPosition {
 public:
  explicit ScopedPosition(CallPosition position);
  ~ScopedPosition();
  ScopedPosition(const ScopedPosition&) = delete;
  ScopedPosition& operator=(const ScopedPosition&) = delete;

  CallPosition position() const { return position_; }
  // The step goes on to its next part, reported from now on at `next`.
  void moveTo(CallPosition next) { position_ = next; }

 private:
  CallPosition position_;
  const ScopedPosition* enclosing_;
  int exceptionsAtStart_;
};

// Only inside the catch that first handles an exception: the stop that it
// ends the run with. A ProgramStop as it was thrown; memory running out is "Out of memory"
// and any other exception "Internal error", each at the innermost step that
// it left. main catches this way once; tests do the same.
ProgramStop caughtStop();

}  // namespace tallimer
