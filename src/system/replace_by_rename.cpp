// PosixFileSystem, the replacement by rename: a new file beside the list,
// made like it, locked, written and flushed, which takes the list's name only
// from the loaded file; and the new files that an interrupted one left.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "system/file_calls.h"
#include "system/file_system.h"
#include "system/original_check.h"

namespace tallimer {
namespace {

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

// In order:
// - the name resolved as it stands, to the file that it leads to now, which
//   must be the loaded file itself (kCheck); everything that needs memory
//   comes before the new file exists, so that only its creation can throw;
// - the new file beside that file, named by temporaryPrefixFor and a random
//   suffix, made with no permission for group or others, given the model's
//   owner, group and mode, and locked exclusively (kCreate);
// - its full blocks (kBlocks), then the rest and fsync (kFinish);
// - the name looked at again: it must still lead to the loaded file, by the
//   same path (kCheck);
// - where the system can exchange two names, the exchange; the file that came
//   out must be the loaded file holding the loaded bytes, or the exchange is
//   undone (kCheck); then that file's last name is removed. Elsewhere the
//   bytes, the name, and the size and change time are looked at once more,
//   and the rename follows (kRename);
// - the directory flushed, as far as it can be.
// Any failure before the new file has the name removes it.
WriteResult PosixFileSystem::replaceByRename(std::string_view bytes, const FileFacts& model,
                                             const Original& original, FileHandle& replacement) {
  struct stat opened;
  if (fstat(original.handle, &opened) == -1) return {errno, WriteStep::kCheck};
  // The file that the name leads to now is the one replaced, and the new file
  // lies beside it.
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

}  // namespace tallimer
