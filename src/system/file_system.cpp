#include "system/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "system/standard_streams.h"

namespace tallimer {
namespace {

// Runs a system call again while a signal interrupts it.
template <typename Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

int errnoOf(long result) {
  return result == -1 ? errno : 0;
}

// Opens `path` (relative to the directory open as `directory`) on a descriptor
// above 2: should a standard stream be closed, no file takes its number.
int openAboveStandardStreams(int directory, const char* path, int flags, mode_t mode = 0) {
  return aboveStandardStreams(
      retryInterrupted([&] { return ::openat(directory, path, flags, mode); }));
}

int closeDescriptor(int fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  const int result = ::close(fd);
  return result == -1 && errno != EINTR ? errno : 0;
}

std::string directoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The start of a new file's own name, without the directory: ".name.new-".
std::string temporaryNamePrefixFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return "." + std::string(base) + ".new-";
}

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kLetters[pick(device)];
  return suffix;
}

using PathBuffer = std::array<char, PATH_MAX>;

// The file that a write to `path` reaches: a symbolic link's target (every
// link on the way followed), or `path` itself. A link whose target cannot be
// found is an error, so that the link is never replaced by a file. Takes no
// memory of its own, so that it may run once a new file exists.
int resolveLink(const char* path, PathBuffer& target) {
  struct stat status;
  if (lstat(path, &status) == -1) return errno;
  if (S_ISLNK(status.st_mode)) return realpath(path, target.data()) == nullptr ? errno : 0;
  if (std::strlen(path) >= target.size()) return ENAMETOOLONG;
  std::strcpy(target.data(), path);
  return 0;
}

// Whether the file carries any extended attribute, a POSIX ACL included. A file
// system without them has none; one that cannot tell is taken to have some.
bool hasExtendedAttributes(int fd) {
  const ssize_t length = flistxattr(fd, nullptr, 0);
  if (length == -1) return errno != ENOTSUP && errno != ENOSYS;
  return length > 0;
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

// Writes the whole of `bytes` at `offset`, continuing short writes.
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

// Writes `count` end marks at `offset`.
int writeEndMarks(int fd, std::uint64_t offset, std::uint64_t count) {
  static constexpr std::array<char, kFileBlockSize> kMarks = [] {
    std::array<char, kFileBlockSize> marks{};
    marks.fill(kEndOfData);
    return marks;
  }();
  while (count > 0) {
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kMarks.size()));
    if (const int error = writeAll(fd, offset, std::string_view(kMarks.data(), part))) return error;
    offset += part;
    count -= part;
  }
  return 0;
}

// Writes `bytes` and one 1Ah after them from the file's start, in one write,
// continuing short writes.
int writeAllWithEndMark(int fd, std::string_view bytes) {
  static constexpr char kEndMark = kEndOfData;
  std::array<iovec, 2> parts = {
      iovec{const_cast<char*>(bytes.data()), bytes.size()},
      iovec{const_cast<char*>(&kEndMark), 1},
  };
  std::size_t first = 0;
  off_t offset = 0;
  while (first < parts.size()) {
    const ssize_t written = retryInterrupted(
        [&] { return pwritev(fd, &parts[first], static_cast<int>(parts.size() - first), offset); });
    if (written == -1) return errno;
    if (written == 0) return ENOSPC;
    offset += written;
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      const std::size_t taken = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
      parts[first].iov_len -= taken;
      left -= taken;
      if (parts[first].iov_len == 0) ++first;
    }
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
  }
  return 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still leads to the file `opened`: 0, ENOENT when it leads
// nowhere, kNotTheOriginal when it leads to another file.
int leadsTo(const std::string& path, const struct stat& opened) {
  struct stat named;
  if (stat(path.c_str(), &named) == -1) return errno == ENOTDIR ? ENOENT : errno;
  return sameFile(named, opened) ? 0 : kNotTheOriginal;
}

// Whether `path` itself, never followed if it is a link, is the file `opened`:
// 0, ENOENT when it names nothing, kNotTheOriginal when it names another file
// or a link.
int isItself(const char* path, const struct stat& opened) {
  struct stat found;
  if (lstat(path, &found) == -1) return errno == ENOTDIR ? ENOENT : errno;
  return sameFile(found, opened) ? 0 : kNotTheOriginal;
}

// Whether `name`, resolved as it stands now, leads to the file `opened`, which
// a replacement would then reach as `target`: 0, ENOENT when it leads nowhere,
// kNotTheOriginal when it leads to another file. The file is looked at itself,
// so that a link put in its place is never taken for it.
int leadsNowTo(const std::string& name, const struct stat& opened, PathBuffer& target) {
  if (const int error = resolveLink(name.c_str(), target)) return error == ENOTDIR ? ENOENT : error;
  return isItself(target.data(), opened);
}

// Whether `name` still leads to the file `opened` by way of `target`, the path
// that the replacement reaches: a name that leads there by another way now
// (moved again during the save) counts as leading to another file.
int stillLeadsTo(const std::string& name, const std::string& target, const struct stat& opened) {
  PathBuffer now;
  const int verdict = leadsNowTo(name, opened, now);
  if (verdict == 0 && target != now.data()) return kNotTheOriginal;
  return verdict;
}

// Whether the open file holds exactly `bytes`, read again through it; `seen`
// is what it was as the reading began.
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

// Whether the open file still has the size and change time `seen`: a write
// since changes the one or the other.
int unchangedSince(int fd, const struct stat& seen) {
  struct stat now;
  if (fstat(fd, &now) == -1) return errno;
  const bool same = now.st_size == seen.st_size && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
  return same ? 0 : kNotTheOriginal;
}

// renameat2's refusals that mean only that this file system, or this kernel,
// cannot exchange two names.
bool cannotExchange(int errnoValue) {
  return errnoValue == EINVAL || errnoValue == ENOSYS || errnoValue == EOPNOTSUPP;
}

// Best effort: once a new file has the name, a directory that cannot be
// flushed leaves it as durable as its file system allows.
void syncDirectory(const std::string& directory) {
  const int fd =
      openAboveStandardStreams(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return;
  retryInterrupted([&] { return fsync(fd); });
  closeDescriptor(fd);
}

// The new file beside the one it replaces.
struct NewFile {
  int fd = -1;
  std::string path;
};

// Gives the new file the model's owner, group and mode, or EPERM when it
// cannot carry exactly those and nothing more. A plain user may give an owner
// and group only when they are already its own; the mode is set exactly (the
// umask would narrow it), last, because a change of owner clears the set-ID
// bits. What the directory adds (a default ACL) or the kernel drops (a set-ID
// bit) shows on the file itself.
int makeLike(int fd, const FileFacts& model) {
  if (fchown(fd, model.owner, model.group) == -1) return errno;
  if (fchmod(fd, model.mode) == -1) return errno;
  FileFacts made;
  if (const int error = describeDescriptor(fd, made)) return error;
  const bool standsIn = made.owner == model.owner && made.group == model.group &&
                        made.mode == model.mode && !made.extendedAttributes;
  return standsIn ? 0 : EPERM;
}

int createBeside(const std::string& target, const FileFacts& model, NewFile& file) {
  const std::string prefix = temporaryPrefixFor(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + randomSuffix();
    // Open to no one else until it has been made like the model, whatever the umask.
    const int fd = openAboveStandardStreams(
        AT_FDCWD, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (const int error = makeLike(fd, model); error != 0) {
      closeDescriptor(fd);
      unlink(candidate.c_str());
      return error;
    }
    // Locked before it can take the list's name, and for as long as its run
    // holds it: another run that opens it then finds the list in use, and never
    // takes it for a leftover. Where there are no locks it goes without, as the list does.
    retryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); });
    file = {fd, std::move(candidate)};
    return 0;
  }
  return EEXIST;
}

// Removes the file `name` in the directory open as `directory` when it is left
// over: when its lock can be taken, which a save under way holds.
void removeIfLeftOver(int directory, const char* name) {
  // A shared lock, through a file open for reading: on NFSv4, as everywhere,
  // it conflicts with the exclusive lock of a save.
  const int fd = openAboveStandardStreams(
      directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) return;
  if (retryInterrupted([&] { return flock(fd, LOCK_SH | LOCK_NB); }) == 0) {
    unlinkat(directory, name, 0);
  }
  closeDescriptor(fd);
}

}  // namespace

std::string temporaryPrefixFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return std::string(directory) + temporaryNamePrefixFor(path);
}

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

int PosixFileSystem::checkOriginal(const Original& original) {
  struct stat opened;
  if (fstat(original.handle, &opened) == -1) return errno;
  PathBuffer target;
  if (const int verdict = leadsNowTo(original.name, opened, target)) return verdict;
  return holdsBytes(original.handle, original.bytes);
}

WriteResult PosixFileSystem::writeInPlace(FileHandle handle, std::string_view bytes) {
  struct stat status;
  if (fstat(handle, &status) == -1) return {errno, WriteStep::kBlocks};
  const auto oldSize = static_cast<std::uint64_t>(status.st_size);
  const auto newSize = static_cast<std::uint64_t>(bytes.size());
  const auto flushData = [&] {
    return errnoOf(retryInterrupted([&] { return fdatasync(handle); }));
  };
  const auto cutAt = [&](std::uint64_t size) {
    return errnoOf(retryInterrupted([&] { return ftruncate(handle, static_cast<off_t>(size)); }));
  };
  if (newSize > oldSize) {
    // The new length reaches the disk before the new bytes do: with the old
    // length the new bytes would show the new list cut short.
    int error = writeEndMarks(handle, oldSize, newSize - oldSize);
    if (error == 0) error = flushData();
    if (error != 0) {
      cutAt(oldSize);
      return {error, WriteStep::kBlocks};
    }
  }
  if (newSize < oldSize) {
    // One write, so that a kill between the bytes and the mark cannot show the
    // old list's tail after the new one.
    if (const int error = writeAllWithEndMark(handle, bytes)) return {error, WriteStep::kBlocks};
    int error = flushData();
    if (error == 0 && newSize + 1 < oldSize) error = cutAt(newSize + 1);
    if (error == 0) error = errnoOf(retryInterrupted([&] { return fsync(handle); }));
    return {error, WriteStep::kFinish};
  }
  if (const int error = writeAll(handle, 0, bytes)) return {error, WriteStep::kBlocks};
  return {errnoOf(retryInterrupted([&] { return fsync(handle); })), WriteStep::kFinish};
}

WriteResult PosixFileSystem::replaceByRename(std::string_view bytes, const FileFacts& model,
                                             const Original& original, FileHandle& replacement) {
  struct stat opened;
  if (fstat(original.handle, &opened) == -1) return {errno, WriteStep::kCheck};
  // The file that the name leads to now is the one replaced, and the new file
  // lies beside it. Everything that needs memory comes before the new file
  // exists, so that only its creation can throw.
  std::string target;
  {
    PathBuffer resolved;
    if (const int verdict = leadsNowTo(original.name, opened, resolved)) {
      return {verdict, WriteStep::kCheck};
    }
    target = resolved.data();
  }
  const std::string directory = directoryOf(target);
  NewFile file;
  if (const int error = createBeside(target, model, file)) return {error, WriteStep::kCreate};
  const auto discard = [&](int error, WriteStep step) {
    closeDescriptor(file.fd);
    unlink(file.path.c_str());
    return WriteResult{error, step};
  };
  // Full blocks as the entries are written, the rest at the close.
  std::uint64_t offset = 0;
  for (; bytes.size() - offset >= kFileBlockSize; offset += kFileBlockSize) {
    if (const int error = writeAll(file.fd, offset, bytes.substr(offset, kFileBlockSize))) {
      return discard(error, WriteStep::kBlocks);
    }
  }
  int error = writeAll(file.fd, offset, bytes.substr(offset));
  if (error == 0) error = errnoOf(retryInterrupted([&] { return fsync(file.fd); }));
  if (error != 0) return discard(error, WriteStep::kFinish);

  // The name first: one that leads elsewhere now stops the save, though the
  // file it led to is still the original.
  if (const int verdict = stillLeadsTo(original.name, target, opened)) {
    return discard(verdict, WriteStep::kCheck);
  }
  if (renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // What came out under the new file's name is what had the name: the
    // original itself, unless another file or a link had taken its place or
    // it was changed.
    int verdict = isItself(file.path.c_str(), opened);
    if (verdict == ENOENT) verdict = kNotTheOriginal;
    if (verdict == 0) verdict = holdsBytes(original.handle, original.bytes);
    if (verdict != 0) {
      // Back as it was; should the exchange back fail, the file that came out
      // takes its name again over the new one, and nothing is to be removed.
      if (renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == -1) {
        rename(file.path.c_str(), target.c_str());
        closeDescriptor(file.fd);
        return {verdict, WriteStep::kCheck};
      }
      return discard(verdict, WriteStep::kCheck);
    }
    // The original, out of the way now: its last name goes.
    unlink(file.path.c_str());
  } else {
    const int refusal = errno;
    // The file that had the name has gone: it is never made again.
    if (refusal == ENOENT) return discard(ENOENT, WriteStep::kCheck);
    if (!cannotExchange(refusal)) return discard(refusal, WriteStep::kRename);
    // No exchange here: the last look comes right before the rename, and a
    // write during the look changes the size or the change time that it began
    // with, so that only the rename's own instant goes unseen.
    struct stat seen;
    int verdict = holdsBytes(original.handle, original.bytes, seen);
    if (verdict == 0) verdict = stillLeadsTo(original.name, target, opened);
    if (verdict == 0) verdict = unchangedSince(original.handle, seen);
    if (verdict != 0) return discard(verdict, WriteStep::kCheck);
    if (rename(file.path.c_str(), target.c_str()) == -1) return discard(errno, WriteStep::kRename);
  }
  // The new file has the name: the replacement has happened.
  syncDirectory(directory);
  replacement = file.fd;
  return {0, WriteStep::kRename};
}

void PosixFileSystem::removeLeftovers(const std::string& target) {
  const std::string namePrefix = temporaryNamePrefixFor(target);
  DIR* listing = opendir(directoryOf(target).c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(namePrefix)) removeIfLeftOver(dirfd(listing), entry->d_name);
  }
  closedir(listing);
}

int PosixFileSystem::close(FileHandle handle) {
  return closeDescriptor(handle);
}

}  // namespace tallimer
