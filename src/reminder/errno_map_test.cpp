#include "reminder/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "system/stop.h"

namespace tallimer {
namespace {

constexpr int kUnknownErrno = 4095;  // no system error has this number

// One row per errno: the error number for each operation on bills.txt, or 0
// where that operation cannot meet that errno and no answer is asked of the map.
struct Row {
  const char* name;
  int errnoValue;
  int openForReading;
  int openForWriting;
  int read;
  int write;
  int lock;
};

constexpr Row kRows[] = {
    {"ENOENT", ENOENT, kFileNotFound, kPathNotFound, 0, kPathNotFound, 0},
    {"EACCES", EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError, kPermissionDenied},
    {"EPERM", EPERM, kPathFileAccessError, kPathFileAccessError, 0, kPathFileAccessError, 0},
    {"EROFS", EROFS, kPermissionDenied, kPermissionDenied, 0, kPermissionDenied, 0},
    {"EISDIR", EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError, 0},
    {"ENOSPC", ENOSPC, 0, kTooManyFiles, 0, kDiskFull, 0},
    {"EDQUOT", EDQUOT, 0, kTooManyFiles, 0, kDiskFull, 0},
    {"EFBIG", EFBIG, 0, kTooManyFiles, 0, kDiskFull, 0},
    {"EIO", EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError, kDeviceIoError, 0},
    {"EMFILE", EMFILE, kFileNotFound, kTooManyFiles, 0, 0, 0},
    {"ENFILE", ENFILE, kFileNotFound, kTooManyFiles, 0, 0, 0},
    {"ENOTDIR", ENOTDIR, kPathNotFound, kPathNotFound, 0, kPathNotFound, 0},
    {"ENAMETOOLONG", ENAMETOOLONG, kPathNotFound, kPathNotFound, 0, kPathNotFound, 0},
    {"ELOOP", ELOOP, kPathNotFound, kPathNotFound, 0, kPathNotFound, 0},
    {"EWOULDBLOCK", EWOULDBLOCK, 0, 0, 0, 0, kPermissionDenied},
    {"ETXTBSY", ETXTBSY, 0, kPermissionDenied, 0, 0, 0},
    {"ENXIO", ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable,
     0},
    {"ENODEV", ENODEV, kDeviceUnavailable, kDeviceUnavailable, 0, 0, 0},
    {"ENOMEM", ENOMEM, kOutOfMemory, kOutOfMemory, kOutOfMemory, kOutOfMemory, kOutOfMemory},
    // Anything else: a refused open is the one refusal left for its direction,
    // a failing transfer is a device fault, a refused lock a lock violation.
    {"unknown", kUnknownErrno, kFileNotFound, kTooManyFiles, kDeviceIoError, kDeviceIoError,
     kPermissionDenied},
    {"EINVAL", EINVAL, kFileNotFound, kTooManyFiles, kDeviceIoError, kDeviceIoError,
     kPermissionDenied},
};

TEST(ErrnoMap, EachErrnoGivesItsErrorNumberForEachOperation) {
  const struct {
    FileOperation operation;
    const char* name;
    int Row::*expected;
  } operations[] = {
      {FileOperation::kOpenForReading, "open for reading", &Row::openForReading},
      {FileOperation::kOpenForWriting, "open for writing", &Row::openForWriting},
      {FileOperation::kRead, "read", &Row::read},
      {FileOperation::kWrite, "write", &Row::write},
      {FileOperation::kLock, "lock", &Row::lock},
  };
  for (const Row& row : kRows) {
    for (const auto& op : operations) {
      const int expected = row.*op.expected;
      if (expected == 0) continue;
      EXPECT_EQ(errorForErrno(row.errnoValue, op.operation), expected)
          << row.name << " on " << op.name;
    }
  }
}

}  // namespace
}  // namespace tallimer
