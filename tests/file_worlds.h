#pragma once
// Two worlds for one scenario of the file seam: FakeFileSystem, and
// PosixFileSystem in a directory of its own. A typed test over `FileWorlds`
// runs the scenario in both, so that where BillListFile relies on the
// contract, the fake's model of it is held to the real one. A world names its
// files as the seam is given them (`path`), and changes them behind the
// seam's back as another program would.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_file_system.h"
#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {

class FakeWorld {
 public:
  static constexpr const char* kName = "Fake";

  FileSystem& files() { return files_; }
  std::string path(const std::string& name) const { return name; }

  // A new file under a name that nothing has.
  void make(const std::string& name, const std::string& bytes, unsigned mode = 0644) {
    files_.addFile(name, bytes, mode);
  }
  // Another file takes the name.
  void replace(const std::string& name, const std::string& bytes) {
    files_.replaceBehindOurBack(name, bytes);
  }
  // The file changed in place, as an editor that writes over it does.
  void edit(const std::string& name, const std::string& bytes) {
    files_.editBehindOurBack(name, bytes);
  }
  void append(const std::string& name, const std::string& more) {
    edit(name, *files_.contentOf(name) + more);
  }
  // A symbolic link at `name` to `target`, made or pointed again.
  void symlink(const std::string& name, const std::string& target) {
    files_.addSymlink(name, target);
  }
  void move(const std::string& from, const std::string& to) { files_.moveBehindOurBack(from, to); }
  void remove(const std::string& name) { files_.removeBehindOurBack(name); }

  std::optional<std::string> contentOf(const std::string& name) const {
    return files_.contentOf(name);
  }
  bool isSymlink(const std::string& name) const { return files_.isSymlink(name); }
  std::vector<std::string> names() const { return files_.paths(); }

  // The fake's process is a plain user already.
  int asPlainUser(const std::function<int()>& body) { return body(); }
  unsigned ownGroup() const { return FakeFileSystem::kUserGroup; }
  // The fake has no sizes to limit: its next write fails as one beyond the limit does.
  int underSizeLimit(std::uint64_t, const std::function<int()>& body) {
    files_.failAt(FakeFileSystem::Step::kBlocks, EFBIG);
    return body();
  }

 private:
  FakeFileSystem files_;
};

class PosixWorld {
 public:
  static constexpr const char* kName = "Posix";

  FileSystem& files() { return files_; }
  std::string path(const std::string& name) const { return directory_.path(name); }

  void make(const std::string& name, const std::string& bytes, unsigned mode = 0644) {
    directory_.write(name, bytes);
    // Exactly `mode`, which the umask would narrow.
    chmod(path(name).c_str(), mode);
  }
  void replace(const std::string& name, const std::string& bytes) {
    const std::string other = name + ".other";
    directory_.write(other, bytes);
    std::filesystem::rename(path(other), path(name));
  }
  void edit(const std::string& name, const std::string& bytes) {
    // Over the file where it stands: no new file, no truncation first.
    std::fstream(path(name), std::ios::binary | std::ios::in | std::ios::out) << bytes;
    std::filesystem::resize_file(path(name), bytes.size());
  }
  void append(const std::string& name, const std::string& more) {
    std::ofstream(path(name), std::ios::binary | std::ios::app) << more;
  }
  void symlink(const std::string& name, const std::string& target) {
    std::filesystem::remove(path(name));
    std::filesystem::create_symlink(target, path(name));
  }
  void move(const std::string& from, const std::string& to) {
    std::filesystem::rename(path(from), path(to));
  }
  void remove(const std::string& name) { std::filesystem::remove(path(name)); }

  std::optional<std::string> contentOf(const std::string& name) const {
    if (!std::filesystem::exists(path(name))) return std::nullopt;
    return contentOfFile(path(name));
  }
  bool isSymlink(const std::string& name) const { return std::filesystem::is_symlink(path(name)); }
  std::vector<std::string> names() const { return directory_.names(); }

  // In a child process; as root, the child runs as nobody.
  int asPlainUser(const std::function<int()>& body) { return asUnprivileged(body); }
  // The group of the process that asks, inside asPlainUser.
  unsigned ownGroup() const { return getegid(); }
  // In a child process that may write files of at most `bytes` bytes.
  int underSizeLimit(std::uint64_t bytes, const std::function<int()>& body) {
    return withSizeLimit(bytes, body);
  }

 private:
  ScratchDirectory directory_;
  PosixFileSystem files_;
};

using FileWorlds = ::testing::Types<PosixWorld, FakeWorld>;

struct FileWorldName {
  template <typename World>
  static std::string GetName(int) {
    return World::kName;
  }
};

// The open list as the load leaves it in `world`: opened for reading, then for
// writing too; the handle for reading is closed.
template <typename World>
FileHandle openedForWriting(World& world, const std::string& name) {
  FileHandle handle = -1;
  EXPECT_EQ(world.files().open(world.path(name), handle), 0) << name;
  FileHandle writable = -1;
  EXPECT_EQ(world.files().reopenForWriting(handle, world.path(name), writable), 0) << name;
  world.files().close(handle);
  return writable;
}

// replaceByRename in `world`, with the new file closed once it has the name.
template <typename World>
WriteResult replaceAndClose(World& world, std::string_view bytes, const FileFacts& model,
                            const Original& original) {
  FileHandle replacement = -1;
  const WriteResult result = world.files().replaceByRename(bytes, model, original, replacement);
  if (result.errnoValue == 0) world.files().close(replacement);
  return result;
}

// The file `name` as describe gives it.
template <typename World>
FileFacts factsOf(World& world, const std::string& name) {
  FileHandle handle = -1;
  FileFacts facts;
  EXPECT_EQ(world.files().open(world.path(name), handle), 0) << name;
  EXPECT_EQ(world.files().describe(handle, facts), 0) << name;
  world.files().close(handle);
  return facts;
}

}  // namespace tallimer
