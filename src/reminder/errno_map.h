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
  kLock,   // another run holds the list
};

ErrorNumber errorForErrno(int errnoValue, FileOperation operation);

}  // namespace tallimer
