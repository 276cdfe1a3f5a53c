#include "reminder/errno_map.h"

#include <cerrno>

namespace tallimer {

ErrorNumber errorForErrno(int errnoValue, FileOperation operation) {
  switch (errnoValue) {
    case EWOULDBLOCK:  // a lease or lock held by another program
    case EROFS:        // a write-protected medium
    case ETXTBSY:
      return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kPathFileAccessError;
    case ENOENT:
      return operation == FileOperation::kOpenForReading ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kPathNotFound;
    case ENOMEM:
      return kOutOfMemory;
    case EIO:
      return kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // No room for the new file's directory entry is a lack of files, not of disk.
      return operation == FileOperation::kOpenForWriting ? kTooManyFiles : kDiskFull;
    default:
      break;
  }
  switch (operation) {
    case FileOperation::kOpenForReading:
      return kFileNotFound;
    case FileOperation::kOpenForWriting:
      return kTooManyFiles;
    default:
      // A transfer that fails for a reason not named above is a device fault.
      return kDeviceIoError;
  }
}

LockRefusal lockRefusalOf(int errnoValue) {
  switch (errnoValue) {
    case EWOULDBLOCK:  // the one sharing conflict
      return LockRefusal::kHeldByAnother;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEM:
      return LockRefusal::kFault;
    default:
      // ENOLCK (NFS without its lock daemon), EOPNOTSUPP, ENOSYS, EINVAL (some
      // FUSE file systems), EBADF (NFSv4, for an exclusive lock through a file
      // not open for writing), and any other.
      return LockRefusal::kNoLocksHere;
  }
}

}  // namespace tallimer
