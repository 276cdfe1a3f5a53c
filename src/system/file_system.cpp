#include "system/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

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

std::string directoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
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

// The new file gets the model's owner and group, which a plain user may give
// only when they are already its own, and its mode exactly (the umask would
// narrow it). The mode comes last because a change of owner clears the
// set-user-ID and set-group-ID bits.
int giveOwnerAndMode(int fd, const FileFacts& model) {
  if (fchown(fd, model.owner, model.group) == -1) return errno;
  if (fchmod(fd, model.mode) == -1) return errno;
  return 0;
}

// Whether the file carries any extended attribute, a POSIX ACL included. A file
// system without them has none; one that cannot tell is taken to have some.
bool hasExtendedAttributes(int fd) {
  const ssize_t length = flistxattr(fd, nullptr, 0);
  if (length == -1) return errno != ENOTSUP && errno != ENOSYS;
  return length > 0;
}

// The start of a temporary's own name, without the directory: ".bills.txt.new-".
std::string temporaryNamePrefixFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return "." + std::string(base) + ".new-";
}

}  // namespace

std::string temporaryPrefixFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return std::string(directory) + temporaryNamePrefixFor(path);
}

int PosixFileSystem::openForReading(const std::string& path, FileHandle& handle) {
  // O_NONBLOCK: a FIFO without a writer would otherwise wait in open(2) for ever.
  // Reads of a regular file do not heed it.
  const int fd = retryInterrupted(
      [&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd == -1) {
    const int error = errno;
    // A socket (or a device without a driver) cannot be opened at all; it is
    // refused as the caller refuses every other file that is not a regular one.
    struct stat status;
    if (error == ENXIO && stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return EACCES;
    }
    return error;
  }
  handle = fd;
  return 0;
}

int PosixFileSystem::describeFile(FileHandle handle, FileFacts& facts) {
  struct stat status;
  if (fstat(handle, &status) == -1) return errno;
  facts.regular = S_ISREG(status.st_mode);
  facts.device = status.st_dev;
  facts.inode = status.st_ino;
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.owner = status.st_uid;
  facts.group = status.st_gid;
  facts.mode = status.st_mode & 07777;
  facts.links = static_cast<unsigned>(status.st_nlink);
  facts.extendedAttributes = hasExtendedAttributes(handle);
  return 0;
}

int PosixFileSystem::readBlock(FileHandle handle, std::span<char> block, std::size_t& count) {
  const ssize_t got = retryInterrupted([&] { return read(handle, block.data(), block.size()); });
  if (got == -1) return errno;
  count = static_cast<std::size_t>(got);
  return 0;
}

int PosixFileSystem::lockExclusive(FileHandle handle) {
  return errnoOf(retryInterrupted([&] { return flock(handle, LOCK_EX | LOCK_NB); }));
}

int PosixFileSystem::isSameFile(FileHandle handle, const std::string& path, bool& same) {
  struct stat opened;
  struct stat named;
  if (fstat(handle, &opened) == -1) return errno;
  if (stat(path.c_str(), &named) == -1) {
    if (errno != ENOENT) return errno;
    same = false;
    return 0;
  }
  same = opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  return 0;
}

int PosixFileSystem::openForWriting(const std::string& path, FileHandle& handle) {
  // Neither O_CREAT nor O_TRUNC: opening changes nothing. O_NONBLOCK so that a
  // FIFO of that name cannot hang the open; writes to a regular file ignore it.
  const int fd = retryInterrupted(
      [&] { return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd == -1) return errno;
  handle = fd;
  return 0;
}

int PosixFileSystem::resolvePath(const std::string& path, std::string& resolved) {
  struct stat status;
  if (lstat(path.c_str(), &status) == -1) return errno;
  if (!S_ISLNK(status.st_mode)) {
    resolved = path;
    return 0;
  }
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return errno;
  resolved = buffer;
  return 0;
}

int PosixFileSystem::createTemporary(const std::string& path, const std::optional<FileFacts>& model,
                                     FileHandle& handle, std::string& temporaryPath) {
  const std::string prefix = temporaryPrefixFor(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + randomSuffix();
    const int fd = retryInterrupted([&] {
      return open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd == -1) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (model) {
      if (const int error = giveOwnerAndMode(fd, *model); error != 0) {
        close(fd);
        unlink(candidate.c_str());
        return error;
      }
    }
    handle = fd;
    temporaryPath = candidate;
    return 0;
  }
  return EEXIST;
}

int PosixFileSystem::writeBlock(FileHandle handle, std::uint64_t offset, std::string_view block) {
  while (!block.empty()) {
    const ssize_t written = retryInterrupted(
        [&] { return pwrite(handle, block.data(), block.size(), static_cast<off_t>(offset)); });
    if (written == -1) return errno;
    // A write that takes nothing and reports nothing can only mean no room.
    if (written == 0) return ENOSPC;
    block.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

int PosixFileSystem::truncateFile(FileHandle handle, std::uint64_t length) {
  return errnoOf(retryInterrupted([&] { return ftruncate(handle, static_cast<off_t>(length)); }));
}

int PosixFileSystem::syncFile(FileHandle handle) {
  return errnoOf(retryInterrupted([&] { return fsync(handle); }));
}

int PosixFileSystem::closeFile(FileHandle handle) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  const int result = close(handle);
  return result == -1 && errno != EINTR ? errno : 0;
}

int PosixFileSystem::replaceFile(const std::string& from, const std::string& to) {
  return errnoOf(rename(from.c_str(), to.c_str()));
}

int PosixFileSystem::syncDirectoryOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  const int fd =
      retryInterrupted([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd == -1) return errno;
  int error = errnoOf(retryInterrupted([&] { return fsync(fd); }));
  // Some file systems cannot flush a directory; the rename is then as durable as they allow.
  if (error == EINVAL) error = 0;
  const int closeError = closeFile(fd);
  return error != 0 ? error : closeError;
}

int PosixFileSystem::removeFile(const std::string& path) {
  return errnoOf(unlink(path.c_str()));
}

void PosixFileSystem::removeLeftoverTemporaries(const std::string& path) {
  const std::string directory = directoryOf(path);
  const std::string namePrefix = temporaryNamePrefixFor(path);
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(namePrefix)) unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
}

}  // namespace tallimer
