#pragma once
// An in-memory FileSystem for tests: named files share nodes with the handles
// open on them (a rename leaves an open handle on the old content, as on
// disk), and any operation can be made to fail with a chosen errno.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "system/file_system.h"

namespace tallimer {

class FakeFileSystem final : public FileSystem {
 public:
  enum class Step {
    kOpenForReading,
    kDescribe,
    kRead,
    kLock,
    kIsSameFile,
    kCheckWritable,
    kResolvePath,
    kCreateTemporary,
    kWrite,
    kSync,
    kClose,
    kReplace,
    kSyncDirectory,
  };

  void addFile(const std::string& path, std::string bytes, unsigned mode = 0644) {
    nodes_[path] = std::make_shared<Node>(Node{std::move(bytes), mode, Kind::kRegular});
  }
  void addDirectory(const std::string& path) {
    nodes_[path] = std::make_shared<Node>(Node{"", 0755, Kind::kDirectory});
  }
  // A FIFO, a device or a socket: it opens, and it is no regular file.
  void addSpecialFile(const std::string& path) {
    nodes_[path] = std::make_shared<Node>(Node{"", 0666, Kind::kSpecial});
  }
  // A file that refuses writing, as a read-only file does for a plain user.
  void makeReadOnly(const std::string& path) { nodes_.at(path)->mode &= ~0222U; }

  std::optional<std::string> contentOf(const std::string& path) const {
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return std::nullopt;
    return found->second->bytes;
  }
  std::optional<unsigned> modeOf(const std::string& path) const {
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return std::nullopt;
    return found->second->mode;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> names;
    for (const auto& [name, node] : nodes_) names.push_back(name);
    return names;
  }

  // The `occurrence`-th call of `step` from now on fails with `errnoValue`.
  void failAt(Step step, int errnoValue, int occurrence = 1) {
    failures_.push_back({step, errnoValue, calls(step) + occurrence});
  }
  // The next call of `step` finds no memory left.
  void runOutOfMemoryAt(Step step) { failAt(step, kNoMemory); }
  // Writes beyond this many further bytes are cut short, as on a full disk.
  void limitSpace(std::size_t bytes) { spaceLeft_ = bytes; }
  void setHeldByAnotherRun(bool held) { heldByAnotherRun_ = held; }
  // Runs once the lock is taken, before the check that the file is still the named one.
  void afterLock(std::function<void()> action) { afterLock_ = std::move(action); }
  // Replaces `path` by a new file, as another run's save does.
  void replaceBehindOurBack(const std::string& path, std::string bytes) {
    addFile(path, std::move(bytes));
  }

  int calls(Step step) const {
    const auto found = calls_.find(step);
    return found == calls_.end() ? 0 : found->second;
  }
  std::size_t openHandles() const { return handles_.size(); }

  int openForReading(const std::string& path, FileHandle& handle) override {
    if (const int error = enter(Step::kOpenForReading)) return error;
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return ENOENT;
    handle = newHandle(found->second, false);
    return 0;
  }

  int describeFile(FileHandle handle, FileFacts& facts) override {
    if (const int error = enter(Step::kDescribe)) return error;
    const Node& node = *handles_.at(handle).node;
    facts.regular = node.kind == Kind::kRegular;
    facts.size = node.bytes.size();
    return 0;
  }

  int readBlock(FileHandle handle, std::span<char> block, std::size_t& count) override {
    if (const int error = enter(Step::kRead)) return error;
    OpenFile& file = handles_.at(handle);
    if (file.node->kind == Kind::kDirectory) return EISDIR;
    const std::string& bytes = file.node->bytes;
    count = std::min(block.size(), bytes.size() - std::min(file.position, bytes.size()));
    bytes.copy(block.data(), count, file.position);
    file.position += count;
    return 0;
  }

  int lockExclusive(FileHandle handle) override {
    if (const int error = enter(Step::kLock)) return error;
    handles_.at(handle);
    if (heldByAnotherRun_) return EWOULDBLOCK;
    if (afterLock_) std::exchange(afterLock_, nullptr)();
    return 0;
  }

  int isSameFile(FileHandle handle, const std::string& path, bool& same) override {
    if (const int error = enter(Step::kIsSameFile)) return error;
    const auto found = nodes_.find(path);
    same = found != nodes_.end() && found->second == handles_.at(handle).node;
    return 0;
  }

  int checkWritable(const std::string& path) override {
    if (const int error = enter(Step::kCheckWritable)) return error;
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return ENOENT;
    if (found->second->kind == Kind::kDirectory) return EISDIR;
    return (found->second->mode & 0200U) != 0 ? 0 : EACCES;
  }

  int resolvePath(const std::string& path, std::string& resolved) override {
    if (const int error = enter(Step::kResolvePath)) return error;
    resolved = path;
    return 0;
  }

  int createTemporary(const std::string& path, std::optional<FileHandle> modelFile,
                      FileHandle& handle, std::string& temporaryPath) override {
    if (const int error = enter(Step::kCreateTemporary)) return error;
    temporaryPath = temporaryPrefixFor(path) + std::to_string(++temporaries_);
    const unsigned mode = modelFile ? handles_.at(*modelFile).node->mode : 0644;
    addFile(temporaryPath, "", mode);
    handle = newHandle(nodes_.at(temporaryPath), true);
    return 0;
  }

  int writeBlock(FileHandle handle, std::string_view block) override {
    if (const int error = enter(Step::kWrite)) return error;
    OpenFile& file = handles_.at(handle);
    if (!file.writable) return EBADF;
    if (spaceLeft_ && block.size() > *spaceLeft_) {
      file.node->bytes += block.substr(0, *spaceLeft_);
      spaceLeft_ = 0;
      return ENOSPC;
    }
    if (spaceLeft_) *spaceLeft_ -= block.size();
    file.node->bytes += block;
    return 0;
  }

  int syncFile(FileHandle handle) override {
    handles_.at(handle);
    return enter(Step::kSync);
  }

  int closeFile(FileHandle handle) override {
    // The handle is gone even when the close reports a failure, as on Linux.
    handles_.erase(handle);
    return enter(Step::kClose);
  }

  int replaceFile(const std::string& from, const std::string& to) override {
    if (const int error = enter(Step::kReplace)) return error;
    const auto found = nodes_.find(from);
    if (found == nodes_.end()) return ENOENT;
    nodes_[to] = found->second;
    nodes_.erase(from);
    return 0;
  }

  int syncDirectoryOf(const std::string&) override { return enter(Step::kSyncDirectory); }

  int removeFile(const std::string& path) override { return nodes_.erase(path) == 1 ? 0 : ENOENT; }

  void removeLeftoverTemporaries(const std::string& path) override {
    const std::string prefix = temporaryPrefixFor(path);
    std::erase_if(nodes_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  }

 private:
  static constexpr int kNoMemory = -1;  // not an errno: the call throws std::bad_alloc
  enum class Kind { kRegular, kDirectory, kSpecial };
  struct Node {
    std::string bytes;
    unsigned mode;
    Kind kind;
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    std::size_t position = 0;
    bool writable = false;
  };
  struct Failure {
    Step step;
    int errnoValue;
    int atCall;
  };

  // Counts the call and gives the errno planned for it, if any.
  int enter(Step step) {
    const int call = ++calls_[step];
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->step == step && it->atCall == call) {
        const int error = it->errnoValue;
        failures_.erase(it);
        if (error == kNoMemory) throw std::bad_alloc();
        return error;
      }
    }
    return 0;
  }

  FileHandle newHandle(std::shared_ptr<Node> node, bool writable) {
    const FileHandle handle = nextHandle_++;
    handles_[handle] = OpenFile{std::move(node), 0, writable};
    return handle;
  }

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<FileHandle, OpenFile> handles_;
  std::map<Step, int> calls_;
  std::vector<Failure> failures_;
  std::optional<std::size_t> spaceLeft_;
  bool heldByAnotherRun_ = false;
  std::function<void()> afterLock_;
  FileHandle nextHandle_ = 3;
  int temporaries_ = 0;
};

}  // namespace tallimer
