#pragma once
// The few file operations that the bill list's load and save need. Each
// returns 0 on success or the errno of the system's refusal, so that the
// caller maps it through errorForErrno with the operation it was doing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallimer {

using FileHandle = int;

// What the list's code needs to know of an open file: whether it is a list at
// all, and whether a new file could stand in for it.
struct FileFacts {
  bool regular = true;  // not a directory, FIFO, device or socket
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  unsigned owner = 0;
  unsigned group = 0;
  unsigned mode = 0;  // the permission, set-ID and sticky bits
  unsigned links = 1;
  bool extendedAttributes = false;  // any at all, a POSIX ACL included
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Never waits, whatever `path` names. A path that cannot be opened because it
  // is no file at all (a socket) gives EACCES, as a refused file does.
  virtual int openForReading(const std::string& path, FileHandle& handle) = 0;
  virtual int describeFile(FileHandle handle, FileFacts& facts) = 0;
  // Fills `block` from the current position; `count` 0 means the end of the file.
  virtual int readBlock(FileHandle handle, std::span<char> block, std::size_t& count) = 0;
  // An exclusive lock that does not wait: another holder gives EWOULDBLOCK; a file
  // system that cannot lock gives ENOLCK, EOPNOTSUPP, ENOSYS or EINVAL.
  virtual int lockExclusive(FileHandle handle) = 0;
  // Whether `path` still names the file open as `handle`.
  virtual int isSameFile(FileHandle handle, const std::string& path, bool& same) = 0;

  // Opens the existing file `path` for writing, changing nothing in it: the
  // check that a write would not be refused, and the way to write it in place.
  virtual int openForWriting(const std::string& path, FileHandle& handle) = 0;
  // The file that a write to `path` reaches: a symbolic link's target.
  virtual int resolvePath(const std::string& path, std::string& resolved) = 0;
  // A new file with an unpredictable name beside `path`. Given a model, it gets
  // the model's owner, group and mode; when it may not have that owner and
  // group, it is removed again and the result is EPERM.
  virtual int createTemporary(const std::string& path, const std::optional<FileFacts>& model,
                              FileHandle& handle, std::string& temporaryPath) = 0;
  // Writes the whole block at `offset`, continuing short writes.
  virtual int writeBlock(FileHandle handle, std::uint64_t offset, std::string_view block) = 0;
  virtual int truncateFile(FileHandle handle, std::uint64_t length) = 0;
  virtual int syncFile(FileHandle handle) = 0;
  virtual int closeFile(FileHandle handle) = 0;
  virtual int replaceFile(const std::string& from, const std::string& to) = 0;
  virtual int syncDirectoryOf(const std::string& path) = 0;
  virtual int removeFile(const std::string& path) = 0;
  // Removes the temporary files that a killed save left beside `path`.
  virtual void removeLeftoverTemporaries(const std::string& path) = 0;
};

// The name prefix of the temporary files beside `path`: ".bills.txt.new-".
std::string temporaryPrefixFor(std::string_view path);

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;

  int openForReading(const std::string& path, FileHandle& handle) override;
  int describeFile(FileHandle handle, FileFacts& facts) override;
  int readBlock(FileHandle handle, std::span<char> block, std::size_t& count) override;
  int lockExclusive(FileHandle handle) override;
  int isSameFile(FileHandle handle, const std::string& path, bool& same) override;
  int openForWriting(const std::string& path, FileHandle& handle) override;
  int resolvePath(const std::string& path, std::string& resolved) override;
  int createTemporary(const std::string& path, const std::optional<FileFacts>& model,
                      FileHandle& handle, std::string& temporaryPath) override;
  int writeBlock(FileHandle handle, std::uint64_t offset, std::string_view block) override;
  int truncateFile(FileHandle handle, std::uint64_t length) override;
  int syncFile(FileHandle handle) override;
  int closeFile(FileHandle handle) override;
  int replaceFile(const std::string& from, const std::string& to) override;
  int syncDirectoryOf(const std::string& path) override;
  int removeFile(const std::string& path) override;
  void removeLeftoverTemporaries(const std::string& path) override;
};

}  // namespace tallimer
