// PosixFileSystem, the check that the name still leads to the loaded file and
// that the file still holds the loaded bytes.

#include "system/original_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "system/file_system.h"

namespace tallimer {

int isItself(const char* path, const struct stat& opened) {
  struct stat found;
  if (lstat(path, &found) == -1) return errno == ENOTDIR ? ENOENT : errno;
  return sameFile(found, opened) ? 0 : kNotTheOriginal;
}

int leadsNowTo(const std::string& name, const struct stat& opened, PathBuffer& target) {
  if (const int error = resolveLink(name.c_str(), target)) return error == ENOTDIR ? ENOENT : error;
  return isItself(target.data(), opened);
}

int stillLeadsTo(const std::string& name, const std::string& target, const struct stat& opened) {
  PathBuffer now;
  const int verdict = leadsNowTo(name, opened, now);
  if (verdict == 0 && target != now.data()) return kNotTheOriginal;
  return verdict;
}

int holdsBytes(int fd, std::string_view bytes, struct stat& seen) {
  if (fstat(fd, &seen) == -1) return errno;
  if (static_cast<std::uint64_t>(seen.st_size) != bytes.size()) return kNotTheOriginal;
  std::array<char, kFileBlockSize> block;
  std::size_t offset = 0;
  for (;;) {
    const ssize_t got = retryInterrupted(
        [&] { return pread(fd, block.data(), block.size(), static_cast<off_t>(offset)); });
    if (got == -1) return errno;
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    if (bytes.size() - offset < count ||
        std::memcmp(block.data(), bytes.data() + offset, count) != 0) {
      return kNotTheOriginal;
    }
    offset += count;
  }
  return offset == bytes.size() ? 0 : kNotTheOriginal;
}

int holdsBytes(int fd, std::string_view bytes) {
  struct stat seen;
  return holdsBytes(fd, bytes, seen);
}

int unchangedSince(int fd, const struct stat& seen) {
  struct stat now;
  if (fstat(fd, &now) == -1) return errno;
  const bool same = now.st_size == seen.st_size && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
  return same ? 0 : kNotTheOriginal;
}

// The name is resolved as it stands, and the file it leads to is looked at
// itself, never through a link: a link put in the list's place, or a link's
// target moved and linked again, still leads to the original, and a link in
// the place of the file it leads to is another file.
int PosixFileSystem::checkOriginal(const Original& original) {
  struct stat opened;
  if (fstat(original.handle, &opened) == -1) return errno;
  PathBuffer target;
  if (const int verdict = leadsNowTo(original.name, opened, target)) return verdict;
  return holdsBytes(original.handle, original.bytes);
}

}  // namespace tallimer
