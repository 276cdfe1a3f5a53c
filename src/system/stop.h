#pragma once
// How a run ends. Every failure, however deep, becomes a ProgramStop that is
// caught once in main; unwinding on the way closes whatever is open.

#include <cstdint>
#include <exception>
#include <new>
#include <optional>

namespace tallimer {

// The error numbers this program raises; the texts are in the message table.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kInternalError = 51,
  kFileNotFound = 53,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// Where in the reminder logic the failing call was made: shown as ssss:oooo.
struct CallPosition {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CallPosition&, const CallPosition&) = default;
};

struct ProgramStop {
  int currentError = 0;  // 0 for the normal end
  std::optional<CallPosition> position;
};

// Ends the run with an error report. Never returns.
[[noreturn]] void stopWithError(int number);

// Ends the run silently, as after the last step of the reminder run. Never returns.
[[noreturn]] void normalEnd();

// Runs `call` and, when it stops with an error that has no position yet,
// gives the stop this call site's position. Memory that runs out inside the
// call, and any other exception, stop the run at this position too.
template <typename Call>
decltype(auto) atPosition(CallPosition position, Call&& call) {
  try {
    return call();
  } catch (ProgramStop& stop) {
    if (stop.currentError != 0 && !stop.position) stop.position = position;
    throw;
  } catch (const std::bad_alloc&) {
    throw ProgramStop{kOutOfMemory, position};
  } catch (const std::exception&) {
    throw ProgramStop{kInternalError, position};
  }
}

}  // namespace tallimer
