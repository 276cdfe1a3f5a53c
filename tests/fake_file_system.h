#pragma once
// An in-memory FileSystem for tests: named files share nodes with the handles
// open on them (a rename leaves an open handle on the old content, as on
// disk, and two names of one node are hard links), and any operation can be
// made to fail with a chosen errno. The process runs as a plain user, who may
// give a new file only its own owner and one of its own groups.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "system/file_system.h"

namespace tallimer {

class FakeFileSystem final : public FileSystem {
 public:
  static constexpr unsigned kUser = 1000;
  static constexpr unsigned kUserGroup = 1000;

  enum class Step {
    kOpenForReading,
    kDescribe,
    kRead,
    kLock,
    kIsSameFile,
    kOpenForWriting,
    kResolvePath,
    kCreateTemporary,
    kWrite,
    kTruncate,
    kSync,
    kClose,
    kReplace,
    kSyncDirectory,
  };

  void addFile(const std::string& path, std::string bytes, unsigned mode = 0644) {
    nodes_[path] = newNode(std::move(bytes), mode, Kind::kRegular);
  }
  void addDirectory(const std::string& path) { nodes_[path] = newNode("", 0755, Kind::kDirectory); }
  // A FIFO, a device or a socket: it opens, and it is no regular file.
  void addSpecialFile(const std::string& path) { nodes_[path] = newNode("", 0666, Kind::kSpecial); }
  // A second name for the file at `existing`.
  void addLink(const std::string& path, const std::string& existing) {
    nodes_[path] = nodes_.at(existing);
  }
  // A file that refuses writing, as a read-only file does for a plain user.
  void makeReadOnly(const std::string& path) { nodes_.at(path)->facts.mode &= ~0222U; }
  void setOwner(const std::string& path, unsigned owner, unsigned group) {
    nodes_.at(path)->facts.owner = owner;
    nodes_.at(path)->facts.group = group;
  }
  void addExtendedAttribute(const std::string& path) {
    nodes_.at(path)->facts.extendedAttributes = true;
  }
  // The process may give any owner, as root may.
  void runAsRoot() { root_ = true; }
  // New files inherit an ACL, as from a directory's default ACL.
  void giveNewFilesAnAcl() { newFilesGetAnAcl_ = true; }

  std::optional<std::string> contentOf(const std::string& path) const {
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return std::nullopt;
    return found->second->bytes;
  }
  // The file's facts as describeFile gives them, or nothing when there is no such file.
  std::optional<FileFacts> factsOf(const std::string& path) const {
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return std::nullopt;
    return factsOfNode(found->second);
  }
  std::optional<unsigned> modeOf(const std::string& path) const {
    const auto facts = factsOf(path);
    if (!facts) return std::nullopt;
    return facts->mode;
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
  // The next call of `step` throws a std::system_error, as a failing random device does.
  void throwSystemErrorAt(Step step) { failAt(step, kSystemError); }
  // Only this many more bytes fit on the disk: writes that grow a file beyond
  // them are cut short, as on a full disk. Cutting a file makes room again.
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
    facts = factsOfNode(handles_.at(handle).node);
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

  int openForWriting(const std::string& path, FileHandle& handle) override {
    if (const int error = enter(Step::kOpenForWriting)) return error;
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return ENOENT;
    if (found->second->kind == Kind::kDirectory) return EISDIR;
    if ((found->second->facts.mode & 0222U) == 0) return EACCES;
    handle = newHandle(found->second, true);
    return 0;
  }

  int resolvePath(const std::string& path, std::string& resolved) override {
    if (const int error = enter(Step::kResolvePath)) return error;
    resolved = path;
    return 0;
  }

  int createTemporary(const std::string& path, const std::optional<FileFacts>& model,
                      FileHandle& handle, std::string& temporaryPath) override {
    if (const int error = enter(Step::kCreateTemporary)) return error;
    if (model && !root_ && (model->owner != kUser || model->group != kUserGroup)) return EPERM;
    temporaryPath = temporaryPrefixFor(path) + std::to_string(++temporaries_);
    addFile(temporaryPath, "", model ? model->mode : 0644);
    const std::shared_ptr<Node>& node = nodes_.at(temporaryPath);
    if (model) {
      node->facts.owner = model->owner;
      node->facts.group = model->group;
    }
    node->facts.extendedAttributes = newFilesGetAnAcl_;
    handle = newHandle(node, true);
    return 0;
  }

  int writeBlock(FileHandle handle, std::uint64_t offset, std::string_view block) override {
    if (const int error = enter(Step::kWrite)) return error;
    OpenFile& file = handles_.at(handle);
    if (!file.writable) return EBADF;
    std::string& bytes = file.node->bytes;
    if (offset > bytes.size()) resize(bytes, offset);
    const std::size_t overwritten = std::min(block.size(), bytes.size() - offset);
    bytes.replace(offset, overwritten, block.substr(0, overwritten));
    std::string_view growth = block.substr(overwritten);
    const bool fits = !spaceLeft_ || growth.size() <= *spaceLeft_;
    if (!fits) growth = growth.substr(0, *spaceLeft_);
    if (spaceLeft_) *spaceLeft_ -= growth.size();
    bytes += growth;
    return fits ? 0 : ENOSPC;
  }

  int truncateFile(FileHandle handle, std::uint64_t length) override {
    if (const int error = enter(Step::kTruncate)) return error;
    OpenFile& file = handles_.at(handle);
    if (!file.writable) return EINVAL;
    resize(file.node->bytes, length);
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
  // Not errnos: the call throws.
  static constexpr int kNoMemory = -1;
  static constexpr int kSystemError = -2;
  enum class Kind { kRegular, kDirectory, kSpecial };
  struct Node {
    std::string bytes;
    Kind kind;
    FileFacts facts;  // all but the size and the link count, which are counted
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

  std::shared_ptr<Node> newNode(std::string bytes, unsigned mode, Kind kind) {
    FileFacts facts;
    facts.regular = kind == Kind::kRegular;
    facts.device = 1;
    facts.inode = ++lastInode_;
    facts.owner = kUser;
    facts.group = kUserGroup;
    facts.mode = mode;
    return std::make_shared<Node>(Node{std::move(bytes), kind, facts});
  }

  FileFacts factsOfNode(const std::shared_ptr<Node>& node) const {
    FileFacts facts = node->facts;
    facts.size = node->bytes.size();
    facts.links = static_cast<unsigned>(std::count_if(
        nodes_.begin(), nodes_.end(), [&](const auto& entry) { return entry.second == node; }));
    return facts;
  }

  // Changes a file's length; a longer file takes room, a shorter one gives it back.
  void resize(std::string& bytes, std::size_t length) {
    if (spaceLeft_ && length < bytes.size()) *spaceLeft_ += bytes.size() - length;
    if (spaceLeft_ && length > bytes.size()) *spaceLeft_ -= length - bytes.size();
    bytes.resize(length, '\0');
  }

  // Counts the call and gives the errno planned for it, if any.
  int enter(Step step) {
    const int call = ++calls_[step];
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->step == step && it->atCall == call) {
        const int error = it->errnoValue;
        failures_.erase(it);
        if (error == kNoMemory) throw std::bad_alloc();
        if (error == kSystemError) throw std::system_error(ENOSYS, std::generic_category());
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
  bool root_ = false;
  bool newFilesGetAnAcl_ = false;
  std::function<void()> afterLock_;
  FileHandle nextHandle_ = 3;
  std::uint64_t lastInode_ = 0;
  int temporaries_ = 0;
};

}  // namespace tallimer
