#pragma once
// The one table that turns the file system's refusals and device faults into
// this program's error numbers, at the edge between the list and the seam.

namespace tallimer {

enum class FileOperation {
  kOpenForReading,  // opening bills.txt for the load
  kOpenForWriting,  // checking that bills.txt may be written, or creating the new file
  kRead,
  kWrite,  // writing, flushing to the disk, closing, renaming
};

int errorForErrno(int errnoValue, FileOperation operation);

// The error that a refused lock stops the run with, or 0 when the refusal
// only means that no lock can be had there and the run goes on without one.
int errorForLockRefusal(int errnoValue);

}  // namespace tallimer
