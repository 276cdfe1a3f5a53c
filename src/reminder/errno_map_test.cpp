#include "reminder/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "stop_testing.h"

namespace tallimer {
namespace {

constexpr int kUnknownErrno = 4095;  // no system error has this number

// Where an operation cannot meet an errno, no answer is asked of the map; the
// map never gives the normal end.
constexpr ErrorNumber kNotMet = kNormalEnd;

// One row per errno: the error number for each operation on bills.txt, or kNotMet.
struct Row {
  const char* name;
  int errnoValue;
  ErrorNumber openForReading;
  ErrorNumber openForWriting;
  ErrorNumber read;
  ErrorNumber write;
};

constexpr Row kRows[] = {
    {"ENOENT", ENOENT, kFileNotFound, kPathNotFound, kNotMet, kPathNotFound},
    {"EACCES", EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError},
    {"EPERM", EPERM, kPathFileAccessError, kPathFileAccessError, kNotMet, kPathFileAccessError},
    {"EROFS", EROFS, kPermissionDenied, kPermissionDenied, kNotMet, kPermissionDenied},
    {"EISDIR", EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError},
    {"ENOSPC", ENOSPC, kNotMet, kTooManyFiles, kNotMet, kDiskFull},
    {"EDQUOT", EDQUOT, kNotMet, kTooManyFiles, kNotMet, kDiskFull},
    {"EFBIG", EFBIG, kNotMet, kTooManyFiles, kNotMet, kDiskFull},
    {"EIO", EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError, kDeviceIoError},
    {"EMFILE", EMFILE, kFileNotFound, kTooManyFiles, kNotMet, kNotMet},
    {"ENFILE", ENFILE, kFileNotFound, kTooManyFiles, kNotMet, kNotMet},
    {"ENOTDIR", ENOTDIR, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound},
    {"ENAMETOOLONG", ENAMETOOLONG, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound},
    {"ELOOP", ELOOP, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound},
    // A lease that another program holds refuses the opening for writing.
    {"EWOULDBLOCK", EWOULDBLOCK, kNotMet, kPermissionDenied, kNotMet, kNotMet},
    {"ETXTBSY", ETXTBSY, kNotMet, kPermissionDenied, kNotMet, kNotMet},
    {"ENXIO", ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable,
     kDeviceUnavailable},
    {"ENODEV", ENODEV, kDeviceUnavailable, kDeviceUnavailable, kNotMet, kNotMet},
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
    ErrorNumber Row::*expected;
  } operations[] = {
      {FileOperation::kOpenForReading, "open for reading", &Row::openForReading},
      {FileOperation::kOpenForWriting, "open for writing", &Row::openForWriting},
      {FileOperation::kRead, "read", &Row::read},
      {FileOperation::kWrite, "write", &Row::write},
  };
  for (const Row& row : kRows) {
    for (const auto& op : operations) {
      const ErrorNumber expected = row.*op.expected;
      if (expected == kNotMet) continue;
      EXPECT_EQ(errorForErrno(row.errnoValue, op.operation), expected)
          << row.name << " on " << op.name;
    }
  }
}

// Only a lock that another holds is a sharing conflict. Every other refusal is
// a fault of the device or the memory, which stops the run with its own error,
// or means that no lock can be had there and the run goes on without one.
TEST(ErrnoMap, OnlyALockHeldByAnotherIsPermissionDenied) {
  using enum LockRefusal;
  const struct {
    const char* name;
    int errnoValue;
    LockRefusal refusal;
    ErrorNumber error;  // the stop, for a refusal that stops the run
  } rows[] = {
      {"EWOULDBLOCK", EWOULDBLOCK, kHeldByAnother, kPermissionDenied},
      {"EIO", EIO, kFault, kDeviceIoError},
      {"ENXIO", ENXIO, kFault, kDeviceUnavailable},
      {"ENODEV", ENODEV, kFault, kDeviceUnavailable},
      {"ENOMEM", ENOMEM, kFault, kOutOfMemory},
      // NFSv4: an exclusive lock through a file opened for reading only.
      {"EBADF", EBADF, kNoLocksHere, kNotMet},
      {"ENOLCK", ENOLCK, kNoLocksHere, kNotMet},
      {"EOPNOTSUPP", EOPNOTSUPP, kNoLocksHere, kNotMet},
      {"ENOSYS", ENOSYS, kNoLocksHere, kNotMet},
      {"EINVAL", EINVAL, kNoLocksHere, kNotMet},
      {"EACCES", EACCES, kNoLocksHere, kNotMet},
      {"EPERM", EPERM, kNoLocksHere, kNotMet},
      {"EROFS", EROFS, kNoLocksHere, kNotMet},
      {"unknown", kUnknownErrno, kNoLocksHere, kNotMet},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lockRefusalOf(row.errnoValue), row.refusal) << row.name;
    if (row.refusal == kNoLocksHere) continue;
    EXPECT_EQ(errorForErrno(row.errnoValue, FileOperation::kOpenForReading), row.error) << row.name;
  }
}

}  // namespace
}  // namespace tallimer
