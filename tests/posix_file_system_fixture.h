#pragma once
// What the tests of PosixFileSystem share: a directory of their own, children
// that run as a plain user, in a mount namespace of their own or under a
// file-size limit, and the fixture with the seam's calls as a save makes them.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "system/file_system.h"

namespace tallimer {

inline constexpr uid_t kNobody = 65534;

// A directory of its own under the temporary directory, which any user may
// work in, removed with all it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallimer-fs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    root_ = pattern;
    // An unprivileged child must be able to work in it.
    std::filesystem::permissions(root_, std::filesystem::perms::all);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(root_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string path(std::string_view name) const { return (root_ / name).string(); }
  void write(std::string_view name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Every name in it, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path root_;
};

inline std::string contentOfFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process and gives its exit status: the errno it returns.
inline int inChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As a plain user: root passes every permission check.
inline int asUnprivileged(const std::function<int()>& body) {
  return inChild([&] {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 255;
    return body();
  });
}

// In a child: a mount namespace of its own, with its mounts private. A plain user
// gets one inside a user namespace where it is root, mapped to itself. Gives 0, or
// 200 + the errno of the step that failed.
inline int enterMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return 200 + errno;
  } else {
    const std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 200 + errno;
    for (const auto& [file, text] :
         {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
          {"/proc/self/uid_map", uidMap},
          {"/proc/self/gid_map", gidMap}}) {
      std::ofstream out(file);
      out << text;
      out.close();
      if (!out) return 200 + EPERM;
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 200 + errno;
  return 0;
}

// In a child under a file-size limit, with the signal that would kill the writer ignored.
inline int withSizeLimit(rlim_t bytes, const std::function<int()>& body) {
  return inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    return body();
  });
}

class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_.path(name); }
  void write(const char* name, const std::string& bytes) { scratch_.write(name, bytes); }
  std::string contentOf(const std::string& file) const { return contentOfFile(file); }
  std::vector<std::string> names() const { return scratch_.names(); }
  FileHandle opened(const char* name) {
    FileHandle handle = -1;
    EXPECT_EQ(files_.open(path(name), handle), 0) << name;
    return handle;
  }
  // Opened for reading, then for writing too; -1 when the second is refused.
  FileHandle openedForWriting(const char* name) {
    const FileHandle handle = opened(name);
    FileHandle writable = -1;
    const int error = files_.reopenForWriting(handle, path(name), writable);
    files_.close(handle);
    return error == 0 ? writable : -1;
  }
  // Replaces the file `name` as a save does: the new file is made like it, and
  // takes the name only while the name leads to the file opened here, which
  // still holds what it held then.
  WriteResult replacedAsASave(const std::string& name, std::string_view bytes) {
    FileHandle handle = -1;
    FileFacts model;
    EXPECT_EQ(files_.open(name, handle), 0) << name;
    EXPECT_EQ(files_.describe(handle, model), 0) << name;
    const std::string loaded = contentOf(name);
    const WriteResult result = replace(bytes, model, Original{handle, name, loaded});
    files_.close(handle);
    return result;
  }
  // replaceByRename, with the new file closed once it has the name.
  WriteResult replace(std::string_view bytes, const FileFacts& model, const Original& original) {
    FileHandle replacement = -1;
    const WriteResult result = files_.replaceByRename(bytes, model, original, replacement);
    if (result.errnoValue == 0) files_.close(replacement);
    return result;
  }
  // Whether the two handles are open on one file.
  bool onOneFile(FileHandle first, FileHandle second) {
    FileFacts a;
    FileFacts b;
    EXPECT_EQ(files_.describe(first, a), 0);
    EXPECT_EQ(files_.describe(second, b), 0);
    return a.device == b.device && a.inode == b.inode;
  }
  FileFacts factsOf(const char* name) {
    const FileHandle handle = opened(name);
    FileFacts facts;
    EXPECT_EQ(files_.describe(handle, facts), 0);
    files_.close(handle);
    return facts;
  }

  ScratchDirectory scratch_;
  PosixFileSystem files_;
};

}  // namespace tallimer
