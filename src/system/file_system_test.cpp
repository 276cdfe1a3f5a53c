#include "system/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallimer {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallimer-fs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    // An unprivileged child must be able to work in it.
    fs::permissions(directory_, fs::perms::all);
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string path(const char* name) const { return (directory_ / name).string(); }
  void write(const char* name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string contentOf(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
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

  // Runs `body` in a child process and gives its exit status: the errno it returns.
  static int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // As a plain user: root passes every permission check.
  static int asUnprivileged(const std::function<int()>& body) {
    return inChild([&] {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 255;
      return body();
    });
  }
  // In a child: a mount namespace of its own, with its mounts private. A plain user
  // gets one inside a user namespace where it is root, mapped to itself. Gives 0, or
  // 200 + the errno of the step that failed.
  static int enterMountNamespace() {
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
  // Under a file-size limit, with the signal that would kill the writer ignored.
  static int withSizeLimit(rlim_t bytes, const std::function<int()>& body) {
    return inChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      return body();
    });
  }

  fs::path directory_;
  PosixFileSystem files_;
};

// Blocks are read until the end, or until more than the limit is there.
TEST_F(PosixFileSystemTest, ReadsWholeInBlocksUpToTheLimit) {
  write("list.txt", std::string(1300, 'a'));
  for (const auto& [limit, expected] :
       {std::pair<std::size_t, std::size_t>{5000, 1300}, {1300, 1300}, {100, 512}, {512, 1024}}) {
    SCOPED_TRACE(limit);
    const FileHandle handle = opened("list.txt");
    std::string bytes;
    EXPECT_EQ(files_.readWhole(handle, limit, bytes), 0);
    EXPECT_EQ(bytes.size(), expected);
    files_.close(handle);
  }
}

TEST_F(PosixFileSystemTest, TellsTheRefusalsApart) {
  FileHandle handle = -1;
  EXPECT_EQ(files_.open(path("list.txt"), handle), ENOENT);
  EXPECT_EQ(files_.open(path("nowhere/list.txt"), handle), ENOENT);
  fs::create_directory(path("dir"));
  // A directory opens for reading; its read is what fails.
  handle = opened("dir");
  std::string bytes;
  EXPECT_EQ(files_.readWhole(handle, 100, bytes), EISDIR);
  FileHandle writable = -1;
  EXPECT_EQ(files_.reopenForWriting(handle, path("dir"), writable), EISDIR);
  files_.close(handle);
}

// Nothing that is no regular file can hold the opening up, and each is told apart.
TEST_F(PosixFileSystemTest, OpensWithoutWaitingAndTellsARegularFile) {
  write("list.txt", "old");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_directory(path("dir"));
  for (const auto& [name, regular] : {std::pair{"list.txt", true}, std::pair{"fifo", false},
                                      std::pair{"zero", false}, std::pair{"dir", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(factsOf(name).regular, regular);
  }
  EXPECT_EQ(factsOf("list.txt").size, 3U);
}

TEST_F(PosixFileSystemTest, ASocketIsRefusedLikeAFileThatMayNotBeRead) {
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_NE(listening, -1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path("list.txt");
  ASSERT_LT(name.size(), sizeof address.sun_path);
  name.copy(address.sun_path, name.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  FileHandle handle = -1;
  EXPECT_EQ(files_.open(name, handle), EACCES);
  close(listening);
}

TEST_F(PosixFileSystemTest, AReadOnlyFileIsRefusedForWritingAndLeftAlone) {
  const auto openAndClose = [&](const char* name) {
    FileHandle handle = -1;
    if (const int error = files_.open(path(name), handle)) return error;
    FileHandle writable = -1;
    const int error = files_.reopenForWriting(handle, path(name), writable);
    files_.close(handle);
    return error != 0 ? error : files_.close(writable);
  };
  write("list.txt", "old");
  fs::permissions(path("list.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("list.txt"); }), EACCES);
  EXPECT_EQ(contentOf(path("list.txt")), "old");
  write("open.txt", "kept");
  fs::permissions(path("open.txt"), fs::perms::all);
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("open.txt"); }), 0);
  EXPECT_EQ(contentOf(path("open.txt")), "kept");  // opening changes nothing
  EXPECT_EQ(openAndClose("missing.txt"), ENOENT);  // and creates nothing
}

// A shorter list keeps one 1Ah after it: the cut clears the rest of its block,
// which may reach the disk before the new length does, and only the 1Ah then
// keeps the old tail from being read.
TEST_F(PosixFileSystemTest, WritesInPlaceOverTheStartAndCutsAfterAnEndMark) {
  write("list.txt", "0123456789");
  const std::uint64_t inode = factsOf("list.txt").inode;
  const FileHandle handle = openedForWriting("list.txt");
  const struct {
    const char* bytes;
    const char* after;
  } writes[] = {
      {"abc", "abc\x1A"},                    // shorter: cut after the mark
      {"xy", "xy\x1A"},                      // shorter by one: the mark is the last byte
      {"ijk", "ijk"},                        // as long: written over
      {"abcdefghijklmn", "abcdefghijklmn"},  // longer
      {"", "\x1A"},                          // empty
  };
  for (const auto& w : writes) {
    EXPECT_EQ(files_.writeInPlace(handle, w.bytes).errnoValue, 0) << w.bytes;
    EXPECT_EQ(contentOf(path("list.txt")), w.after) << w.bytes;
  }
  files_.close(handle);
  EXPECT_EQ(factsOf("list.txt").inode, inode);
}

// A list that cannot take its new length is left with its old bytes and length.
TEST_F(PosixFileSystemTest, AWriteInPlaceThatCannotGrowTheFileCutsItBack) {
  write("list.txt", std::string(600, 'o'));
  const FileHandle handle = openedForWriting("list.txt");
  const int error = withSizeLimit(700, [&] {
    const WriteResult result = files_.writeInPlace(handle, std::string(800, 'n'));
    return result.step == WriteStep::kBlocks ? result.errnoValue : 254;
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(contentOf(path("list.txt")), std::string(600, 'o'));
  files_.close(handle);
}

TEST_F(PosixFileSystemTest, DescribesWhatANewFileCouldNotCarry) {
  write("list.txt", "old");
  ASSERT_EQ(chmod(path("list.txt").c_str(), 02640), 0);
  const FileHandle handle = opened("list.txt");
  FileFacts facts;
  ASSERT_EQ(files_.describe(handle, facts), 0);
  struct stat status;
  ASSERT_EQ(stat(path("list.txt").c_str(), &status), 0);
  EXPECT_EQ(facts.device, status.st_dev);
  EXPECT_EQ(facts.inode, status.st_ino);
  EXPECT_EQ(facts.owner, status.st_uid);
  EXPECT_EQ(facts.group, status.st_gid);
  EXPECT_EQ(facts.mode, 02640U);
  EXPECT_EQ(facts.links, 1U);
  EXPECT_FALSE(facts.extendedAttributes);

  fs::create_hard_link(path("list.txt"), path("second.txt"));
  ASSERT_EQ(files_.describe(handle, facts), 0);
  EXPECT_EQ(facts.links, 2U);
  const bool attributeSet = fsetxattr(handle, "user.note", "x", 1, 0) == 0;
  const int attributeError = errno;
  if (attributeSet) {
    ASSERT_EQ(files_.describe(handle, facts), 0);
  }
  files_.close(handle);
  if (!attributeSet) GTEST_SKIP() << "no user attributes here: " << attributeError;
  EXPECT_TRUE(facts.extendedAttributes);
}

// A directory that its owner may not write is closed to the owner too.
TEST_F(PosixFileSystemTest, ADirectoryWithoutWriteAccessRefusesTheNewFile) {
  fs::create_directory(path("closed"));
  write("closed/list.txt", "old");
  const auto readAndSearch = fs::perms::owner_read | fs::perms::owner_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(path("closed"), readAndSearch);
  const std::string list = path("closed/list.txt");
  EXPECT_EQ(asUnprivileged([&] {
              const WriteResult result = replacedAsASave(list, "new");
              return result.step == WriteStep::kCreate ? result.errnoValue : 0;
            }),
            EACCES);
  EXPECT_EQ(contentOf(list), "old");
  fs::permissions(path("closed"), fs::perms::owner_all);  // so that TearDown removes it
}

TEST_F(PosixFileSystemTest, ANewFileTakesTheNameWithTheModelsModeAndLeavesNothingBehind) {
  write("list.txt", "old");
  fs::permissions(path("list.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const FileHandle old = opened("list.txt");
  FileFacts model;
  ASSERT_EQ(files_.describe(old, model), 0);
  const std::string name = path("list.txt");
  const WriteResult result = replace(std::string(1500, 'n'), model, Original{old, name, "old"});
  EXPECT_EQ(result.errnoValue, 0);
  EXPECT_EQ(contentOf(path("list.txt")), std::string(1500, 'n'));
  EXPECT_EQ(factsOf("list.txt").mode, 0640U);
  bool same = true;
  EXPECT_EQ(files_.isSameFile(old, path("list.txt"), same), 0);
  EXPECT_FALSE(same);  // the handle holds the replaced file now
  files_.close(old);
  EXPECT_EQ(names(), std::vector<std::string>{"list.txt"});
}

// Only a new file whose lock can be taken is left over: a save under way holds its own.
TEST_F(PosixFileSystemTest, LeftoversOfAnInterruptedReplacementAreRemoved) {
  write("list.txt", "old");
  write(".list.txt.new-x7Yq", "half");
  write(".list.txt.new-held", "a save's, under way");
  write(".other.txt.new-x7Yq", "another file's");
  EXPECT_TRUE(
      std::string(path(".list.txt.new-x7Yq")).starts_with(temporaryPrefixFor(path("list.txt"))));
  const FileHandle held = openedForWriting(".list.txt.new-held");
  ASSERT_EQ(files_.lock(held, LockMode::kExclusive), 0);
  files_.removeLeftovers(path("list.txt"));
  EXPECT_EQ(names(),
            (std::vector<std::string>{".list.txt.new-held", ".other.txt.new-x7Yq", "list.txt"}));
  files_.close(held);
  files_.removeLeftovers(path("list.txt"));
  EXPECT_EQ(names(), (std::vector<std::string>{".other.txt.new-x7Yq", "list.txt"}));
}

// The new file is locked before it takes the name, and stays so while its handle is open:
// another run that opens the list finds it in use.
TEST_F(PosixFileSystemTest, TheNewFileIsHandedBackLocked) {
  write("list.txt", "old");
  const FileHandle old = opened("list.txt");
  FileFacts model;
  ASSERT_EQ(files_.describe(old, model), 0);
  const std::string name = path("list.txt");
  FileHandle replacement = -1;
  ASSERT_EQ(
      files_.replaceByRename("new", model, Original{old, name, "old"}, replacement).errnoValue, 0);
  files_.close(old);
  const FileHandle another = opened("list.txt");
  EXPECT_EQ(files_.lock(another, LockMode::kShared), EWOULDBLOCK);
  EXPECT_TRUE(onOneFile(replacement, another));
  files_.close(replacement);
  EXPECT_EQ(files_.lock(another, LockMode::kShared), 0);
  files_.close(another);
}

// Should a standard stream be closed, the seam's handles still never take its number.
TEST_F(PosixFileSystemTest, NoHandleIsEverAStandardStream) {
  write("list.txt", "old");
  EXPECT_EQ(inChild([&] {
              for (int fd = 0; fd < 3; ++fd) ::close(fd);
              FileHandle handle = -1;
              FileHandle writable = -1;
              FileHandle replacement = -1;
              FileFacts model;
              const std::string name = path("list.txt");
              if (files_.open(name, handle) != 0 || handle < 3) return 1;
              if (files_.reopenForWriting(handle, name, writable) != 0 || writable < 3) return 2;
              if (files_.describe(handle, model) != 0) return 3;
              const Original original{handle, name, "old"};
              if (files_.replaceByRename("new", model, original, replacement).errnoValue != 0) {
                return 4;
              }
              return replacement < 3 ? 5 : 0;
            }),
            0);
  EXPECT_EQ(contentOf(path("list.txt")), "new");
}

// A new file that cannot have the model's owner and group is no stand-in for it:
// here the model's owner is root, which a plain user cannot give, and its group
// the user's own, which the user can.
TEST_F(PosixFileSystemTest, ANewFileWhoseOwnerCannotBeGivenIsRefusedAndRemoved) {
  write("list.txt", "old");
  ASSERT_EQ(chmod(path("list.txt").c_str(), 0666), 0);
  const int result = asUnprivileged([&] {
    FileHandle old = -1;
    FileFacts model;
    if (const int error = files_.open(path("list.txt"), old)) return error;
    if (const int error = files_.describe(old, model)) return error;
    model.owner = 0;
    model.group = getegid();
    const std::string name = path("list.txt");
    const WriteResult replaced = replace("new", model, Original{old, name, "old"});
    return replaced.step == WriteStep::kCreate ? replaced.errnoValue : 0;
  });
  EXPECT_EQ(result, EPERM);
  EXPECT_EQ(contentOf(path("list.txt")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"list.txt"});
}

TEST_F(PosixFileSystemTest, ASecondLockIsRefused) {
  write("list.txt", "x");
  const FileHandle first = openedForWriting("list.txt");
  const FileHandle second = openedForWriting("list.txt");
  const FileHandle reader = opened("list.txt");
  EXPECT_EQ(files_.lock(first, LockMode::kExclusive), 0);
  EXPECT_EQ(files_.lock(second, LockMode::kExclusive), EWOULDBLOCK);
  EXPECT_EQ(files_.lock(reader, LockMode::kShared), EWOULDBLOCK);
  bool same = false;
  EXPECT_EQ(files_.isSameFile(first, path("list.txt"), same), 0);
  EXPECT_TRUE(same);
  files_.close(first);
  // Readers share, and keep a writer out.
  EXPECT_EQ(files_.lock(reader, LockMode::kShared), 0);
  const FileHandle otherReader = opened("list.txt");
  EXPECT_EQ(files_.lock(otherReader, LockMode::kShared), 0);
  EXPECT_EQ(files_.lock(second, LockMode::kExclusive), EWOULDBLOCK);
  files_.close(reader);
  files_.close(otherReader);
  EXPECT_EQ(files_.lock(second, LockMode::kExclusive), 0);
  files_.close(second);
}

// A replacement reaches a link's target, and the link stays; a link that leads
// nowhere is an error, so that it is never replaced by a file.
TEST_F(PosixFileSystemTest, ASymbolicLinkResolvesToItsTarget) {
  fs::create_directory(path("real"));
  write("real/target.txt", "old");
  fs::create_symlink("real/target.txt", path("list.txt"));
  std::string target;
  ASSERT_EQ(files_.resolve(path("list.txt"), target), 0);
  EXPECT_EQ(target, fs::canonical(path("real/target.txt")).string());
  write("real/.target.txt.new-x7Yq", "half");
  files_.removeLeftovers(target);
  EXPECT_FALSE(fs::exists(path("real/.target.txt.new-x7Yq")));
  const FileHandle handle = opened("list.txt");
  FileFacts model;
  ASSERT_EQ(files_.describe(handle, model), 0);
  const std::string name = path("list.txt");
  const WriteResult result = replace("new", model, Original{handle, name, "old"});
  ASSERT_EQ(result.errnoValue, 0);
  files_.close(handle);
  EXPECT_TRUE(fs::is_symlink(path("list.txt")));
  EXPECT_EQ(contentOf(path("real/target.txt")), "new");

  fs::create_symlink("real/missing.txt", path("dangling.txt"));
  EXPECT_EQ(files_.resolve(path("dangling.txt"), target), ENOENT);
  EXPECT_EQ(files_.resolve(path("missing.txt"), target), ENOENT);
  // A file that is no link is its own target.
  ASSERT_EQ(files_.resolve(path("real/target.txt"), target), 0);
  EXPECT_EQ(target, path("real/target.txt"));
}

// The reopened file is the one open, whatever its name leads to by then.
TEST_F(PosixFileSystemTest, ReopensTheOpenFileItselfForWriting) {
  write("list.txt", "old");
  write("victim.txt", "victim");
  const FileHandle handle = opened("list.txt");
  fs::rename(path("victim.txt"), path("list.txt"));
  FileHandle writable = -1;
  ASSERT_EQ(files_.reopenForWriting(handle, path("list.txt"), writable), 0);
  EXPECT_EQ(files_.writeInPlace(writable, "new").errnoValue, 0);
  EXPECT_EQ(contentOf(path("list.txt")), "victim");
  EXPECT_TRUE(onOneFile(handle, writable));
  files_.close(handle);
  files_.close(writable);
}

// Where /proc is not mounted, the file is opened by its name, and only while the
// name still leads to it. A plain user hides /proc in a user namespace of its own.
TEST_F(PosixFileSystemTest, WithoutProcTheFileIsReopenedByANameThatStillLeadsToIt) {
  write("list.txt", "old");
  write("victim.txt", "victim");
  const int result = inChild([&] {
    if (const int error = enterMountNamespace()) return error;
    if (mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) return 200 + errno;
    const FileHandle handle = opened("list.txt");
    FileHandle writable = -1;
    if (files_.reopenForWriting(handle, path("list.txt"), writable) != 0) return 1;
    FileFacts opened;
    FileFacts reopened;
    if (files_.describe(handle, opened) || files_.describe(writable, reopened)) return 2;
    if (reopened.inode != opened.inode) return 3;
    files_.close(writable);
    fs::rename(path("victim.txt"), path("list.txt"));
    return files_.reopenForWriting(handle, path("list.txt"), writable) == kNotTheOriginal ? 0 : 4;
  });
  ASSERT_LT(result, 200) << "this machine gives no unprivileged user namespace with a mount "
                            "namespace and a tmpfs of its own, which the test needs: "
                         << std::strerror(result - 200);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(contentOf(path("list.txt")), "victim");
}

// The file as loaded: which changes since count, and how each is told.
TEST_F(PosixFileSystemTest, TellsWhetherTheOriginalIsAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> change;
    int verdict;
  };
  const std::string bytes(700, 'o');
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"an append",
       [&] {
         std::ofstream(path("real.txt"), std::ios::binary | std::ios::app) << "Water,25,n\r\n";
       },
       kNotTheOriginal},
      {"an edit in place that keeps the length",
       [&] {
         std::fstream file(path("real.txt"), std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(600);
         file << 'X';
       },
       kNotTheOriginal},
      {"a new file in its place",
       [&] {
         std::ofstream(path("other.txt"), std::ios::binary) << bytes;
         fs::rename(path("other.txt"), path("real.txt"));
       },
       kNotTheOriginal},
      {"the link re-pointed",
       [&] {
         std::ofstream(path("victim.txt"), std::ios::binary) << bytes;
         fs::remove(path("list.txt"));
         fs::create_symlink("victim.txt", path("list.txt"));
       },
       kNotTheOriginal},
      {"removed", [&] { fs::remove(path("real.txt")); }, ENOENT},
      {"the link removed", [&] { fs::remove(path("list.txt")); }, ENOENT},
      // The name resolved as it is now, and the file it leads to looked at itself.
      {"the target moved and linked again",
       [&] {
         fs::rename(path("real.txt"), path("moved.txt"));
         fs::create_symlink("moved.txt", path("real.txt"));
       },
       0},
      {"the link replaced by its target", [&] { fs::rename(path("real.txt"), path("list.txt")); },
       0},
      {"a link to another file in the target's place",
       [&] {
         std::ofstream(path("victim.txt"), std::ios::binary) << bytes;
         fs::rename(path("real.txt"), path("moved.txt"));
         fs::create_symlink("victim.txt", path("real.txt"));
       },
       kNotTheOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry);
    write("real.txt", bytes);
    fs::create_symlink("real.txt", path("list.txt"));
    const FileHandle handle = opened("list.txt");
    std::string target;
    ASSERT_EQ(files_.resolve(path("list.txt"), target), 0);
    const std::string name = path("list.txt");
    c.change();
    EXPECT_EQ(files_.checkOriginal(Original{handle, name, bytes}), c.verdict);
    files_.close(handle);
  }
}

// Whatever stands in the original's place by then, the new file takes the name only
// from the original, and a refused replacement leaves everything as it was.
TEST_F(PosixFileSystemTest, ANewFileReplacesOnlyTheOriginal) {
  struct Case {
    const char* what;
    bool edit;    // another program appends to the original
    bool swap;    // another file takes the original's name
    bool remove;  // the original's name goes
    int verdict;
  };
  for (const Case& c : {Case{"as loaded", false, false, false, 0},
                        Case{"edited", true, false, false, kNotTheOriginal},
                        Case{"replaced", false, true, false, kNotTheOriginal},
                        Case{"gone", false, false, true, ENOENT}}) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry);
    write("list.txt", "old");
    const FileHandle handle = opened("list.txt");
    const std::string name = path("list.txt");
    if (c.edit) std::ofstream(name, std::ios::binary | std::ios::app) << "more";
    if (c.swap) {
      write("other.txt", "other");
      fs::rename(path("other.txt"), name);
    }
    if (c.remove) fs::remove(name);
    FileFacts model;
    ASSERT_EQ(files_.describe(handle, model), 0);
    const WriteResult result = replace("new", model, Original{handle, name, "old"});
    EXPECT_EQ(result.errnoValue, c.verdict);
    if (c.verdict != 0) {
      EXPECT_EQ(result.step, WriteStep::kCheck);
    }
    const std::vector<std::string> expectedNames =
        c.remove ? std::vector<std::string>{} : std::vector<std::string>{"list.txt"};
    EXPECT_EQ(names(), expectedNames);
    const char* expected = c.verdict == 0 ? "new" : c.edit ? "oldmore" : c.swap ? "other" : "";
    if (!c.remove) {
      EXPECT_EQ(contentOf(name), expected);
    }
    files_.close(handle);
  }
}

// A name that changed kind since the load still leads to the original: the file it
// leads to now is replaced, and every link stays a link.
TEST_F(PosixFileSystemTest, TheFileTheNameLeadsToNowIsReplacedAndLinksStay) {
  struct Case {
    const char* what;
    const char* link;  // list.txt's target at the load, or none
    std::function<void()> change;
    const char* replaced;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"the list moved and a link put in its place",
       nullptr,
       [&] {
         fs::rename(path("list.txt"), path("real.txt"));
         fs::create_symlink("real.txt", path("list.txt"));
       },
       "real.txt",
       {"list.txt"}},
      {"the link's target moved and linked again",
       "a.txt",
       [&] {
         fs::rename(path("a.txt"), path("b.txt"));
         fs::create_symlink("b.txt", path("a.txt"));
       },
       "b.txt",
       {"a.txt", "list.txt"}},
      {"the link replaced by its target",
       "a.txt",
       [&] { fs::rename(path("a.txt"), path("list.txt")); },
       "list.txt",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry);
    write(c.link ? c.link : "list.txt", "old");
    if (c.link) fs::create_symlink(c.link, path("list.txt"));
    const FileHandle handle = opened("list.txt");
    FileFacts model;
    ASSERT_EQ(files_.describe(handle, model), 0);
    c.change();
    const std::string name = path("list.txt");
    EXPECT_EQ(replace("new", model, Original{handle, name, "old"}).errnoValue, 0);
    files_.close(handle);
    EXPECT_EQ(contentOf(path(c.replaced)), "new");
    EXPECT_FALSE(fs::is_symlink(path(c.replaced)));
    for (const std::string& link : c.links) EXPECT_TRUE(fs::is_symlink(path(link.c_str())));
    EXPECT_EQ(names().size(), c.links.size() + 1);
  }
}

// A file that shrinks is cut to the new bytes, which leave no 1Ah behind.
TEST_F(PosixFileSystemTest, AShrinkingWriteInPlaceOverSeveralBlocksEndsAtItsBytesAndOne1Ah) {
  write("list.txt", std::string(2000, 'o'));
  const FileHandle handle = openedForWriting("list.txt");
  EXPECT_EQ(files_.writeInPlace(handle, std::string(700, 'n')).errnoValue, 0);
  EXPECT_EQ(contentOf(path("list.txt")), std::string(700, 'n') + '\x1A');
  files_.close(handle);
}

// The step that a full disk or a size limit stops is told: a full block of a new
// file, its last part, or the one write in place.
TEST_F(PosixFileSystemTest, AFileSizeLimitFailsTheWriteWithEFBIGAtItsStep) {
  write("list.txt", "old");
  const auto replaced = [&](std::size_t size, WriteStep step) {
    return withSizeLimit(1100, [&] {
      const WriteResult result = replacedAsASave(path("list.txt"), std::string(size, 'n'));
      return result.step == step ? result.errnoValue : 0;
    });
  };
  EXPECT_EQ(replaced(1600, WriteStep::kBlocks), EFBIG);
  EXPECT_EQ(replaced(1200, WriteStep::kFinish), EFBIG);
  EXPECT_EQ(withSizeLimit(1100,
                          [&] {
                            const FileHandle handle = openedForWriting("list.txt");
                            if (handle == -1) return 255;
                            const WriteResult result =
                                files_.writeInPlace(handle, std::string(1500, 'n'));
                            return result.step == WriteStep::kBlocks ? result.errnoValue : 0;
                          }),
            EFBIG);
  EXPECT_EQ(names(), std::vector<std::string>{"list.txt"});
}

}  // namespace
}  // namespace tallimer
