// PosixFileSystem, what the load asks: the list opened for reading and again
// for writing, described, locked and read, and whether its name still leads
// to it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "system/file_calls.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

// Whether `path` still leads to the file `opened`: 0, ENOENT when it leads
// nowhere, kNotTheOriginal when it leads to another file.
int leadsTo(const std::string& path, const struct stat& opened) {
  struct stat named;
  if (stat(path.c_str(), &named) == -1) return errno == ENOTDIR ? ENOENT : errno;
  return sameFile(named, opened) ? 0 : kNotTheOriginal;
}

}  // namespace

int PosixFileSystem::open(const std::string& path, FileHandle& handle) {
  // O_NONBLOCK: a FIFO would otherwise wait in open(2) for ever. Reads of a
  // regular file do not heed it. No O_CREAT, no O_TRUNC.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = openAboveStandardStreams(AT_FDCWD, path.c_str(), flags);
  if (fd == -1) {
    const int error = errno;
    // A socket (or a device without a driver) cannot be opened at all; it is
    // refused as a file that may not be opened is.
    struct stat status;
    if (error == ENXIO && stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return EACCES;
    }
    return error;
  }
  handle = fd;
  return 0;
}

int PosixFileSystem::reopenForWriting(FileHandle handle, const std::string& path,
                                      FileHandle& writable) {
  // O_NONBLOCK: a lease that another program holds refuses the open at once.
  const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // The descriptor's own entry under /proc leads to the open file itself,
  // whatever its name leads to now.
  std::array<char, 32> own;
  std::snprintf(own.data(), own.size(), "/proc/self/fd/%d", handle);
  int fd = openAboveStandardStreams(AT_FDCWD, own.data(), flags);
  if (fd == -1 && errno == ENOENT) {
    // Without /proc: by the name, checked before and after.
    struct stat opened;
    if (fstat(handle, &opened) == -1) return errno;
    if (const int error = leadsTo(path, opened)) return error == ENOENT ? kNotTheOriginal : error;
    fd = openAboveStandardStreams(AT_FDCWD, path.c_str(), flags);
    if (fd == -1) return errno;
    struct stat reopened;
    if (fstat(fd, &reopened) == -1 || !sameFile(reopened, opened)) {
      closeDescriptor(fd);
      return kNotTheOriginal;
    }
  }
  if (fd == -1) return errno;
  writable = fd;
  return 0;
}

int PosixFileSystem::describe(FileHandle handle, FileFacts& facts) {
  return describeDescriptor(handle, facts);
}

int PosixFileSystem::lock(FileHandle handle, LockMode mode) {
  const int operation = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  return errnoOf(retryInterrupted([&] { return flock(handle, operation); }));
}

int PosixFileSystem::resolve(const std::string& path, std::string& target) {
  PathBuffer resolved;
  if (const int error = resolveLink(path.c_str(), resolved)) return error;
  target = resolved.data();
  return 0;
}

int PosixFileSystem::isSameFile(FileHandle handle, const std::string& path, bool& same) {
  struct stat opened;
  if (fstat(handle, &opened) == -1) return errno;
  const int error = leadsTo(path, opened);
  if (error != 0 && error != ENOENT && error != kNotTheOriginal) return error;
  same = error == 0;
  return 0;
}

int PosixFileSystem::readWhole(FileHandle handle, std::size_t limit, std::string& bytes) {
  std::array<char, kFileBlockSize> block;
  while (bytes.size() <= limit) {
    const ssize_t got = retryInterrupted([&] { return read(handle, block.data(), block.size()); });
    if (got == -1) return errno;
    if (got == 0) break;
    bytes.append(block.data(), static_cast<std::size_t>(got));
  }
  return 0;
}

int PosixFileSystem::close(FileHandle handle) {
  return closeDescriptor(handle);
}

}  // namespace tallimer
