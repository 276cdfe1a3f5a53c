#pragma once
// The system calls that the parts of PosixFileSystem share: retried while a
// signal interrupts them, on descriptors above the standard streams. Private
// to src/system; no part of the file seam.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

#include "system/file_system.h"

namespace tallimer {

// Runs a system call again while a signal interrupts it.
template <typename Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

inline int errnoOf(long result) {
  return result == -1 ? errno : 0;
}

// Opens `path` (relative to the directory open as `directory`) on a descriptor
// above 2: should a standard stream be closed, no file takes its number.
int openAboveStandardStreams(int directory, const char* path, int flags, mode_t mode = 0);

// Gives 0 or the errno of the close; the descriptor is gone either way.
int closeDescriptor(int fd);

// Writes the whole of `bytes` at `offset`, continuing short writes.
int writeAll(int fd, std::uint64_t offset, std::string_view bytes);

int describeDescriptor(int fd, FileFacts& facts);

using PathBuffer = std::array<char, PATH_MAX>;

// The file that a write to `path` reaches: a symbolic link's target (every
// link on the way followed), or `path` itself. A link whose target cannot be
// found is an error, so that the link is never replaced by a file. Takes no
// memory of its own, so that it may run once a new file exists.
int resolveLink(const char* path, PathBuffer& target);

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tallimer
