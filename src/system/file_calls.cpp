#include "system/file_calls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "system/standard_streams.h"

namespace tallimer {
namespace {

// Whether the file carries any extended attribute, a POSIX ACL included. A file
// system without them has none; one that cannot tell is taken to have some.
bool hasExtendedAttributes(int fd) {
  const ssize_t length = flistxattr(fd, nullptr, 0);
  if (length == -1) return errno != ENOTSUP && errno != ENOSYS;
  return length > 0;
}

}  // namespace

int openAboveStandardStreams(int directory, const char* path, int flags, mode_t mode) {
  return aboveStandardStreams(
      retryInterrupted([&] { return ::openat(directory, path, flags, mode); }));
}

int closeDescriptor(int fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  const int result = ::close(fd);
  return result == -1 && errno != EINTR ? errno : 0;
}

int writeAll(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retryInterrupted(
        [&] { return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (written == -1) return errno;
    // A write that takes nothing and reports nothing can only mean no room.
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

int describeDescriptor(int fd, FileFacts& facts) {
  struct stat status;
  if (fstat(fd, &status) == -1) return errno;
  facts.regular = S_ISREG(status.st_mode);
  facts.device = status.st_dev;
  facts.inode = status.st_ino;
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.owner = status.st_uid;
  facts.group = status.st_gid;
  facts.mode = status.st_mode & 07777;
  facts.links = static_cast<unsigned>(status.st_nlink);
  facts.extendedAttributes = hasExtendedAttributes(fd);
  return 0;
}

int resolveLink(const char* path, PathBuffer& target) {
  struct stat status;
  if (lstat(path, &status) == -1) return errno;
  if (S_ISLNK(status.st_mode)) return realpath(path, target.data()) == nullptr ? errno : 0;
  if (std::strlen(path) >= target.size()) return ENAMETOOLONG;
  std::strcpy(target.data(), path);
  return 0;
}

}  // namespace tallimer
