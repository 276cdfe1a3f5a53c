#pragma once
// The file seam: the few whole operations that reading a file, locking it and
// replacing it need, each with a one-line contract. Every one gives 0 or the
// errno of the system's refusal; the caller maps it to its own errors. Nothing
// here knows which file it is given or what it holds. No handle it gives is
// below 3, so that a closed standard stream never leads to a file.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/end_of_data.h"

namespace tallimer {

using FileHandle = int;

// Reads go in blocks of this size, and so do the writes of a new file.
inline constexpr std::size_t kFileBlockSize = 512;

// What the caller needs to know of an open file: whether it is a plain file at
// all, which one it is, and whether a new file could stand in for it.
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

// An exclusive lock for a file that will be written, a shared one for a file that is only read.
enum class LockMode { kShared, kExclusive };

// The part of a whole-file write that the system refused.
enum class WriteStep {
  kCreate,  // making the new file with the model's owner, group and mode and nothing more, EPERM
            // when it cannot have them; the one step that may throw, before anything is made
            // (replaceByRename)
  kBlocks,  // writing: the new file's full blocks, or in place all the bytes
  kFinish,  // completing: the new file's last part and flush; in place the cut and flush
  kCheck,   // the file replaced is not the original: checkOriginal's verdict (replaceByRename)
  kRename,  // the new file taking the name (replaceByRename)
};

// What checkOriginal gives when a name leads to another file, or the file holds other bytes.
inline constexpr int kNotTheOriginal = ESTALE;

// The file that a save may replace, as it was loaded: open as `handle`, named
// `name` (which may be a symbolic link to it), and holding `bytes` then.
struct Original {
  FileHandle handle;
  const std::string& name;
  std::string_view bytes;
};

struct WriteResult {
  int errnoValue = 0;  // 0: done
  WriteStep step = WriteStep::kCreate;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the existing file `path` for reading, never waiting and changing nothing, whatever it
  // names. (A socket, which cannot be opened at all, gives EACCES.)
  virtual int open(const std::string& path, FileHandle& handle) = 0;
  // Opens the regular file open as `handle` once more, for reading and writing, as the file
  // itself: never another that has taken its name `path` since.
  virtual int reopenForWriting(FileHandle handle, const std::string& path,
                               FileHandle& writable) = 0;
  // What the open file is now.
  virtual int describe(FileHandle handle, FileFacts& facts) = 0;
  // A lock that never waits: EWOULDBLOCK while another holds one that conflicts.
  // A file system that has no locks gives some other errno (ENOLCK, EOPNOTSUPP, ENOSYS,
  // EINVAL; EBADF for an exclusive lock on NFSv4 through a file not open for writing).
  virtual int lock(FileHandle handle, LockMode mode) = 0;
  // The file that a replacement of `path` reaches: a symbolic link's target as it is
  // now, or `path` itself; ENOENT when it leads nowhere.
  virtual int resolve(const std::string& path, std::string& target) = 0;
  // Whether `path` names the open file (false when it names nothing).
  virtual int isSameFile(FileHandle handle, const std::string& path, bool& same) = 0;
  // Appends the rest of the open file to `bytes`, up to its end or until `bytes` holds more than
  // `limit`.
  virtual int readWhole(FileHandle handle, std::size_t limit, std::string& bytes) = 0;
  // Whether the name, resolved as it stands now, leads to the original itself (never a link in
  // its place) holding the loaded bytes: 0, ENOENT when it leads nowhere, or kNotTheOriginal.
  virtual int checkOriginal(const Original& original) = 0;
  // Writes `bytes` over the open file from its start and flushes it; one that shrinks keeps a 1Ah
  // after them. Within one block a crash leaves old or new; old bytes written again undo a failure.
  virtual WriteResult writeInPlace(FileHandle handle, std::string_view bytes) = 0;
  // Replaces the file that the name leads to now by a new, flushed file of `bytes` made like
  // `model`, while checkOriginal holds; `replacement` is the new file, open and locked. A crash
  // leaves the old file or the new; a failure, the original as it was and no new file.
  virtual WriteResult replaceByRename(std::string_view bytes, const FileFacts& model,
                                      const Original& original, FileHandle& replacement) = 0;
  // Removes the new files that an interrupted replaceByRename of `target` left: those whose
  // lock can be taken, which a save under way holds.
  virtual void removeLeftovers(const std::string& target) = 0;
  // Closes the handle; it is gone even when the close reports a failure.
  virtual int close(FileHandle handle) = 0;
};

// The start of the names of replaceByRename's new files for `path`: "dir/.name.new-".
std::string temporaryPrefixFor(std::string_view path);

class PosixFileSystem final : public FileSystem {
 public:
  int open(const std::string& path, FileHandle& handle) override;
  int reopenForWriting(FileHandle handle, const std::string& path, FileHandle& writable) override;
  int describe(FileHandle handle, FileFacts& facts) override;
  int lock(FileHandle handle, LockMode mode) override;
  int resolve(const std::string& path, std::string& target) override;
  int isSameFile(FileHandle handle, const std::string& path, bool& same) override;
  int readWhole(FileHandle handle, std::size_t limit, std::string& bytes) override;
  int checkOriginal(const Original& original) override;
  WriteResult writeInPlace(FileHandle handle, std::string_view bytes) override;
  WriteResult replaceByRename(std::string_view bytes, const FileFacts& model,
                              const Original& original, FileHandle& replacement) override;
  void removeLeftovers(const std::string& target) override;
  int close(FileHandle handle) override;
};

}  // namespace tallimer
