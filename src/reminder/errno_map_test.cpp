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
};

constexpr Row kRows[] = {
    {"ENOENT", ENOENT, kFileNotFound, kPathNotFound, 0, kPathNotFound},
    {"EACCES", EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError},
    {"EPERM", EPERM, kPathFileAccessError, kPathFileAccessError, 0, kPathFileAccessError},
    {"EROFS", EROFS, kPermissionDenied, kPermissionDenied, 0, kPermissionDenied},
    {"EISDIR", EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError},
    {"ENOSPC", ENOSPC, 0, kTooManyFiles, 0, kDiskFull},
    {"EDQUOT", EDQUOT, 0, kTooManyFiles, 0, kDiskFull},
    {"EFBIG", EFBIG, 0, kTooManyFiles, 0, kDiskFull},
    {"EIO", EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError, kDeviceIoError},
    {"EMFILE", EMFILE, kFileNotFound, kTooManyFiles, 0, 0},
    {"ENFILE", ENFILE, kFileNotFound, kTooManyFiles, 0, 0},
    {"ENOTDIR", ENOTDIR, kPathNotFound, kPathNotFound, 0, kPathNotFound},
    {"ENAMETOOLONG", ENAMETOOLONG, kPathNotFound, kPathNotFound, 0, kPathNotFound},
    {"ELOOP", ELOOP, kPathNotFound, kPathNotFound, 0, kPathNotFound},
    // A lease that another program holds refuses the opening for writing.
    {"EWOULDBLOCK", EWOULDBLOCK, 0, kPermissionDenied, 0, 0},
    {"ETXTBSY", ETXTBSY, 0, kPermissionDenied, 0, 0},
    {"ENXIO", ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable,
     kDeviceUnavailable},
    {"ENODEV", ENODEV, kDeviceUnavailable, kDeviceUnavailable, 0, 0},
    {"ENOMEM", ENOMEM, kOutOfMemory, kOutOfMemory, kOutOfMemory, kOutOfMemory},
    // Anything else: a refused open is the one refusal left for its direction,
    // a failing transfer is a device fault.
    {"unknown", kUnknownErrno, kFileNotFound, kTooManyFiles, kDeviceIoError, kDeviceIoError},
    {"EINVAL", EINVAL, kFileNotFound, kTooManyFiles, kDeviceIoError, kDeviceIoError},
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

// Only a lock that another holds is a sharing conflict. Every other refusal
// means that no lock can be had there (0: the run goes on without one) or is
// a fault of the device; none is "Permission denied".
TEST(ErrnoMap, OnlyALockHeldByAnotherIsPermissionDenied) {
  const struct {
    const char* name;
    int errnoValue;
    int error;
  } rows[] = {
      {"EWOULDBLOCK", EWOULDBLOCK, kPermissionDenied},
      {"EIO", EIO, kDeviceIoError},
      {"ENXIO", ENXIO, kDeviceUnavailable},
      {"ENODEV", ENODEV, kDeviceUnavailable},
      {"ENOMEM", ENOMEM, kOutOfMemory},
      // NFSv4: an exclusive lock through a file opened for reading only.
      {"EBADF", EBADF, 0},
      {"ENOLCK", ENOLCK, 0},
      {"EOPNOTSUPP", EOPNOTSUPP, 0},
      {"ENOSYS", ENOSYS, 0},
      {"EINVAL", EINVAL, 0},
      {"EACCES", EACCES, 0},
      {"EPERM", EPERM, 0},
      {"EROFS", EROFS, 0},
      {"unknown", kUnknownErrno, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(errorForLockRefusal(row.errnoValue), row.error) << row.name;
  }
}

}  // namespace
}  // namespace tallimer
