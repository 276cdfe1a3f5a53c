#pragma once
// An in-memory FileSystem for tests. Names share nodes with the handles open
// on them (a replaced name leaves an open handle on the old content, and two
// names of one node are hard links; a symbolic link leads to another name,
// which may be a link again), and any step can be made to fail with a chosen
// errno. Its replaceByRename checks the original once, right before the
// rename, and hands back the new file open. The process runs as a plain user,
// who may give a new file only its own owner and group.
//   Where BillListFile relies on the seam's contract (the 1Ah that a
// shrinking write in place keeps, the old bytes written again after a failed
// one, checkOriginal's verdicts, which file a replacement reaches, the new
// file made like the model or refused with EPERM), the fake follows it, and
// the tests in src/system that run on both worlds of tests/file_worlds.h hold
// it to PosixFileSystem. How the real one orders its writes and flushes is no
// part of the contract, and the fake has none of it.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "call_log.h"
#include "system/end_of_data.h"
#include "system/file_system.h"

namespace tallimer {

class FakeFileSystem final : public FileSystem {
 public:
  static constexpr unsigned kUser = 1000;
  static constexpr unsigned kUserGroup = 1000;

  // The operations, and the steps of the two whole-file writes.
  enum class Step {
    kOpenForReading,
    kOpenForWriting,  // reopenForWriting
    kDescribe,
    kLock,
    kRead,
    kCheck,    // checkOriginal, and replaceByRename's look before its rename
    kInPlace,  // a writeInPlace call: kBlocks, then kFinish
    kReplace,  // a replaceByRename call: kCreate, kBlocks for each full block, kFinish, kRename
    kCreate,
    kBlocks,
    kFinish,
    kRename,
    kClose,
  };

  void addFile(const std::string& path, std::string bytes, unsigned mode = 0644) {
    links_.erase(path);
    nodes_[path] = newNode(std::move(bytes), mode, true);
  }
  // A directory, a FIFO, a device or a socket: it opens, and it is no regular file.
  void addSpecialFile(const std::string& path) { nodes_[path] = newNode("", 0666, false); }
  // A second name for the file at `existing`.
  void addLink(const std::string& path, const std::string& existing) {
    nodes_[path] = nodes_.at(existing);
  }
  // A file that refuses writing, as a read-only file does for a plain user (root writes it).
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
  // Replaces `path` by a new file, as another run's save does.
  void replaceBehindOurBack(const std::string& path, std::string bytes) {
    addFile(path, std::move(bytes));
  }
  // Changes the file `path` in place, as an editor or an appending shell does.
  void editBehindOurBack(const std::string& path, std::string bytes) {
    nodes_.at(path)->bytes = std::move(bytes);
  }
  // Removes the name `path`, of a file or of a symbolic link.
  void removeBehindOurBack(const std::string& path) {
    nodes_.erase(path);
    links_.erase(path);
  }
  // Gives the file or link `from` the name `to`, as mv does.
  void moveBehindOurBack(const std::string& from, const std::string& to) {
    if (const auto link = links_.extract(from)) {
      nodes_.erase(to);
      links_[to] = link.mapped();
    } else {
      links_.erase(to);
      nodes_[to] = nodes_.extract(from).mapped();
    }
  }
  // A symbolic link at `path` to the name `target`; made again, it is re-pointed.
  void addSymlink(const std::string& path, const std::string& target) {
    nodes_.erase(path);
    links_[path] = target;
  }

  std::optional<std::string> contentOf(const std::string& path) const {
    const auto found = nodes_.find(followed(path));
    if (found == nodes_.end()) return std::nullopt;
    return found->second->bytes;
  }
  // The file's facts as describe gives them, or nothing when there is no such file.
  std::optional<FileFacts> factsOf(const std::string& path) const {
    const auto found = nodes_.find(followed(path));
    if (found == nodes_.end()) return std::nullopt;
    return factsOfNode(found->second);
  }
  bool isSymlink(const std::string& path) const { return links_.contains(path); }
  // Every name, of a file or of a symbolic link, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> names;
    for (const auto& [name, node] : nodes_) names.push_back(name);
    for (const auto& [name, target] : links_) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t openHandles() const { return handles_.size(); }
  // The handles open for writing now.
  std::size_t writableHandles() const {
    return static_cast<std::size_t>(std::count_if(
        handles_.begin(), handles_.end(), [](const auto& entry) { return entry.second.writable; }));
  }
  // The modes of the locks asked for, in order.
  const std::vector<LockMode>& locksAsked() const { return locksAsked_; }
  int calls(Step step) const {
    const auto found = calls_.find(step);
    return found == calls_.end() ? 0 : found->second;
  }

  // The `occurrence`-th call of `step` from now on fails with `errnoValue`.
  void failAt(Step step, int errnoValue, int occurrence = 1) {
    failures_.push_back({step, errnoValue, calls(step) + occurrence});
  }
  // The next call of `step` finds no memory left.
  void runOutOfMemoryAt(Step step) { failAt(step, kNoMemory); }
  // The next call of `step` throws a std::system_error, as a failing random device does.
  void throwSystemErrorAt(Step step) { failAt(step, kSystemError); }
  // When set, every step as it is entered, by its name ("open", "replace").
  CallLog* log = nullptr;

  void setHeldByAnotherRun(bool held) { heldByAnotherRun_ = held; }
  // Runs once the lock is taken, before the check that the file is still the named one.
  void afterLock(std::function<void()> action) { afterLock_ = std::move(action); }

  int open(const std::string& path, FileHandle& handle) override {
    if (const int error = enter(Step::kOpenForReading)) return error;
    const auto found = nodes_.find(followed(path));
    if (found == nodes_.end()) return ENOENT;
    handle = nextHandle_++;
    handles_[handle] = {found->second, 0, false};
    return 0;
  }

  int reopenForWriting(FileHandle handle, const std::string&, FileHandle& writable) override {
    if (const int error = enter(Step::kOpenForWriting)) return error;
    const std::shared_ptr<Node> node = handles_.at(handle).node;
    if (!mayWrite(node->facts)) return EACCES;
    writable = nextHandle_++;
    handles_[writable] = {node, 0, true};
    return 0;
  }

  int describe(FileHandle handle, FileFacts& facts) override {
    if (const int error = enter(Step::kDescribe)) return error;
    facts = factsOfNode(handles_.at(handle).node);
    return 0;
  }

  int lock(FileHandle handle, LockMode mode) override {
    locksAsked_.push_back(mode);
    if (const int error = enter(Step::kLock)) return error;
    handles_.at(handle);
    if (heldByAnotherRun_) return EWOULDBLOCK;
    if (afterLock_) std::exchange(afterLock_, nullptr)();
    return 0;
  }

  int resolve(const std::string& path, std::string& target) override {
    if (!nodes_.contains(followed(path))) return ENOENT;
    target = followed(path);
    return 0;
  }

  int isSameFile(FileHandle handle, const std::string& path, bool& same) override {
    const auto found = nodes_.find(followed(path));
    same = found != nodes_.end() && found->second == handles_.at(handle).node;
    return 0;
  }

  int readWhole(FileHandle handle, std::size_t limit, std::string& bytes) override {
    if (const int error = enter(Step::kRead)) return error;
    OpenFile& file = handles_.at(handle);
    const std::string& content = file.node->bytes;
    const std::size_t count =
        std::min(content.size() - file.position, limit + 1 - std::min(limit + 1, bytes.size()));
    bytes.append(content, file.position, count);
    file.position += count;
    return 0;
  }

  int checkOriginal(const Original& original) override {
    if (const int error = enter(Step::kCheck)) return error;
    const std::shared_ptr<Node>& node = handles_.at(original.handle).node;
    const auto found = nodes_.find(followed(original.name));
    if (found == nodes_.end()) return ENOENT;
    if (found->second != node) return kNotTheOriginal;
    return node->bytes == original.bytes ? 0 : kNotTheOriginal;
  }

  // A failed write leaves half the new bytes over the old ones, a failed
  // finish all of them, uncut: a mixture, which the old bytes written again
  // undo, as the contract says.
  WriteResult writeInPlace(FileHandle handle, std::string_view bytes) override {
    enter(Step::kInPlace);
    OpenFile& file = handles_.at(handle);
    if (!file.writable) return {EBADF, WriteStep::kBlocks};
    std::string& content = file.node->bytes;
    const auto writeOver = [&](std::string_view part) {
      content.replace(0, std::min(content.size(), part.size()), part);
    };
    if (const int error = enter(Step::kBlocks)) {
      writeOver(bytes.substr(0, bytes.size() / 2));
      return {error, WriteStep::kBlocks};
    }
    const bool shrinks = bytes.size() < content.size();
    writeOver(bytes);
    if (const int error = enter(Step::kFinish)) return {error, WriteStep::kFinish};
    content.resize(bytes.size());
    if (shrinks) content += kEndOfData;
    return {0, WriteStep::kFinish};
  }

  WriteResult replaceByRename(std::string_view bytes, const FileFacts& model,
                              const Original& original, FileHandle& replacement) override {
    enter(Step::kReplace);
    const std::string target = followed(original.name);
    if (const int error = createRefusal(model)) return {error, WriteStep::kCreate};
    for (std::size_t block = 0; block < bytes.size() / kFileBlockSize; ++block) {
      if (const int error = enter(Step::kBlocks)) return {error, WriteStep::kBlocks};
    }
    if (const int error = enter(Step::kFinish)) return {error, WriteStep::kFinish};
    if (const int verdict = checkOriginal(original)) return {verdict, WriteStep::kCheck};
    if (const int error = enter(Step::kRename)) return {error, WriteStep::kRename};
    addFile(target, std::string(bytes), model.mode);
    setOwner(target, model.owner, model.group);
    nodes_.at(target)->facts.extendedAttributes = newFilesGetAnAcl_;
    replacement = nextHandle_++;
    handles_[replacement] = {nodes_.at(target), 0, true};
    return {0, WriteStep::kRename};
  }

  void removeLeftovers(const std::string& target) override {
    const std::string prefix = temporaryPrefixFor(target);
    std::erase_if(nodes_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  }

  int close(FileHandle handle) override {
    // The handle is gone even when the close reports a failure, as on Linux.
    handles_.erase(handle);
    return enter(Step::kClose);
  }

 private:
  // Not errnos: the call throws.
  static constexpr int kNoMemory = -1;
  static constexpr int kSystemError = -2;
  struct Node {
    std::string bytes;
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

  // The name that `path` leads to, through every symbolic link on the way.
  std::string followed(std::string path) const {
    for (auto link = links_.find(path); link != links_.end(); link = links_.find(path)) {
      path = link->second;
    }
    return path;
  }

  std::shared_ptr<Node> newNode(std::string bytes, unsigned mode, bool regular) {
    FileFacts facts;
    facts.regular = regular;
    facts.device = 1;
    facts.inode = ++lastInode_;
    facts.owner = kUser;
    facts.group = kUserGroup;
    facts.mode = mode;
    return std::make_shared<Node>(Node{std::move(bytes), facts});
  }

  FileFacts factsOfNode(const std::shared_ptr<Node>& node) const {
    FileFacts facts = node->facts;
    facts.size = node->bytes.size();
    facts.links = static_cast<unsigned>(std::count_if(
        nodes_.begin(), nodes_.end(), [&](const auto& entry) { return entry.second == node; }));
    return facts;
  }

  // The system's permission check for writing, by the file's owner, group and mode as they are.
  bool mayWrite(const FileFacts& facts) const {
    if (root_) return true;
    if (facts.owner == kUser) return (facts.mode & 0200U) != 0;
    if (facts.group == kUserGroup) return (facts.mode & 0020U) != 0;
    return (facts.mode & 0002U) != 0;
  }

  // Why the new file cannot be made, or cannot be all the model is: only
  // root gives another owner, and an inherited ACL is more than the model has.
  int createRefusal(const FileFacts& model) {
    if (const int error = enter(Step::kCreate)) return error;
    if (!root_ && (model.owner != kUser || model.group != kUserGroup)) return EPERM;
    return newFilesGetAnAcl_ ? EPERM : 0;
  }

  static const char* nameOf(Step step) {
    switch (step) {
      case Step::kOpenForReading:
        return "open";
      case Step::kOpenForWriting:
        return "open for writing";
      case Step::kDescribe:
        return "describe";
      case Step::kLock:
        return "lock";
      case Step::kRead:
        return "read";
      case Step::kCheck:
        return "check";
      case Step::kInPlace:
        return "write in place";
      case Step::kReplace:
        return "replace";
      case Step::kCreate:
        return "create";
      case Step::kBlocks:
        return "blocks";
      case Step::kFinish:
        return "finish";
      case Step::kRename:
        return "rename";
      case Step::kClose:
        return "close";
    }
    return "?";
  }

  // Counts the call and gives the errno planned for it, if any.
  int enter(Step step) {
    const int call = ++calls_[step];
    if (log) log->add(std::string("file ") + nameOf(step));
    const auto planned = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) {
      return f.step == step && f.atCall == call;
    });
    if (planned == failures_.end()) return 0;
    const int error = planned->errnoValue;
    failures_.erase(planned);
    if (error == kNoMemory) throw std::bad_alloc();
    if (error == kSystemError) throw std::system_error(ENOSYS, std::generic_category());
    return error;
  }

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<std::string, std::string> links_;
  std::map<FileHandle, OpenFile> handles_;
  std::vector<LockMode> locksAsked_;
  std::map<Step, int> calls_;
  std::vector<Failure> failures_;
  bool heldByAnotherRun_ = false;
  bool root_ = false;
  bool newFilesGetAnAcl_ = false;
  std::function<void()> afterLock_;
  FileHandle nextHandle_ = 3;
  std::uint64_t lastInode_ = 0;
};

}  // namespace tallimer
