#pragma once
// The one table that turns the file system's refusals and device faults into
// this program's error numbers, at the edge between the list and the seam.

#include "system/error_number.h"

namespace tallimer {

enum class FileOperation {
  kOpenForReading,  // opening bills.txt for the load
  kOpenForWriting,  // checking that bills.txt may be written, or creating the new file
  kRead,
  kWrite,  // writing, flushing to the disk, closing, renaming
};

ErrorNumber errorForErrno(int errnoValue, FileOperation operation);

// What a refused lock means for the run. The two that stop it stop with
// errorForErrno's error for the refusal.
enum class LockRefusal {
  kHeldByAnother,  // another run or tool holds the list: Permission denied
  kFault,          // the device or the memory failed
  kNoLocksHere,    // the file system gives no locks: the run goes on without one
};

LockRefusal lockRefusalOf(int errnoValue);

}  // namespace tallimer
