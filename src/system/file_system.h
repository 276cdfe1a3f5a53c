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

// What the list's code needs to know of an open file.
struct FileFacts {
  bool regular = true;  // not a directory, FIFO, device or socket
  std::uint64_t size = 0;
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
  // An exclusive lock that does not wait: another holder gives EWOULDBLOCK.
  virtual int lockExclusive(FileHandle handle) = 0;
  // Whether `path` still names the file open as `handle`.
  virtual int isSameFile(FileHandle handle, const std::string& path, bool& same) = 0;

  // Opens `path` for writing without changing it, to learn whether a write would be refused.
  virtual int checkWritable(const std::string& path) = 0;
  // The file that a write to `path` reaches: a symbolic link's target.
  virtual int resolvePath(const std::string& path, std::string& resolved) = 0;
  // A new file with an unpredictable name beside `path`, with the permission
  // bits (and where permitted the owner) of `modelFile`.
  virtual int createTemporary(const std::string& path, std::optional<FileHandle> modelFile,
                              FileHandle& handle, std::string& temporaryPath) = 0;
  // Writes the whole block, continuing short writes.
  virtual int writeBlock(FileHandle handle, std::string_view block) = 0;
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
  int checkWritable(const std::string& path) override;
  int resolvePath(const std::string& path, std::string& resolved) override;
  int createTemporary(const std::string& path, std::optional<FileHandle> modelFile,
                      FileHandle& handle, std::string& temporaryPath) override;
  int writeBlock(FileHandle handle, std::string_view block) override;
  int syncFile(FileHandle handle) override;
  int closeFile(FileHandle handle) override;
  int replaceFile(const std::string& from, const std::string& to) override;
  int syncDirectoryOf(const std::string& path) override;
  int removeFile(const std::string& path) override;
  void removeLeftoverTemporaries(const std::string& path) override;
};

}  // namespace tallimer
