#include "reminder/errno_map.h"

#include <cerrno>

namespace tallimer {

ErrorNumber errorForErrno(int errnoValue, FileOperation operation) {
  switch (errnoValue) {
    case EWOULDBLOCK:  // a lock held by another program
    case EROFS:        // a write-protected medium
    case ETXTBSY:
      return kPermissionDenied;
    case EACCES:
      // A lock refused with EACCES is a lock held elsewhere, as with EWOULDBLOCK.
      return operation == FileOperation::kLock ? kPermissionDenied : kPathFileAccessError;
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
    case FileOperation::kLock:
      return kPermissionDenied;  // the lock is the one thing refused: a lock violation
    default:
      // A transfer that fails for a reason not named above is a device fault.
      return kDeviceIoError;
  }
}

}  // namespace tallimer
