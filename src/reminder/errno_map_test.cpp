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
  ErrorNumber lock;
};

constexpr Row kRows[] = {
    {"ENOENT", ENOENT, kFileNotFound, kPathNotFound, kNotMet, kPathNotFound, kNotMet},
    {"EACCES", EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError, kPermissionDenied},
    {"EPERM", EPERM, kPathFileAccessError, kPathFileAccessError, kNotMet, kPathFileAccessError,
     kNotMet},
    {"EROFS", EROFS, kPermissionDenied, kPermissionDenied, kNotMet, kPermissionDenied, kNotMet},
    {"EISDIR", EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError,
     kPathFileAccessError, kNotMet},
    {"ENOSPC", ENOSPC, kNotMet, kTooManyFiles, kNotMet, kDiskFull, kNotMet},
    {"EDQUOT", EDQUOT, kNotMet, kTooManyFiles, kNotMet, kDiskFull, kNotMet},
    {"EFBIG", EFBIG, kNotMet, kTooManyFiles, kNotMet, kDiskFull, kNotMet},
    {"EIO", EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError, kDeviceIoError, kNotMet},
    {"EMFILE", EMFILE, kFileNotFound, kTooManyFiles, kNotMet, kNotMet, kNotMet},
    {"ENFILE", ENFILE, kFileNotFound, kTooManyFiles, kNotMet, kNotMet, kNotMet},
    {"ENOTDIR", ENOTDIR, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound, kNotMet},
    {"ENAMETOOLONG", ENAMETOOLONG, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound, kNotMet},
    {"ELOOP", ELOOP, kPathNotFound, kPathNotFound, kNotMet, kPathNotFound, kNotMet},
    {"EWOULDBLOCK", EWOULDBLOCK, kNotMet, kNotMet, kNotMet, kNotMet, kPermissionDenied},
    {"ETXTBSY", ETXTBSY, kNotMet, kPermissionDenied, kNotMet, kNotMet, kNotMet},
    {"ENXIO", ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable,
     kNotMet},
    {"ENODEV", ENODEV, kDeviceUnavailable, kDeviceUnavailable, kNotMet, kNotMet, kNotMet},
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
    ErrorNumber Row::*expected;
  } operations[] = {
      {FileOperation::kOpenForReading, "open for reading", &Row::openForReading},
      {FileOperation::kOpenForWriting, "open for writing", &Row::openForWriting},
      {FileOperation::kRead, "read", &Row::read},
      {FileOperation::kWrite, "write", &Row::write},
      {FileOperation::kLock, "lock", &Row::lock},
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

}  // namespace
}  // namespace tallimer
