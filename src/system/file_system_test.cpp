#include "system/file_system.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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

  fs::path directory_;
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, ReadsInBlocksUntilTheEnd) {
  write("bills.txt", std::string(700, 'a'));
  FileHandle handle = -1;
  ASSERT_EQ(files_.openForReading(path("bills.txt"), handle), 0);
  std::array<char, 512> block;
  std::size_t count = 0;
  for (const std::size_t expected : {512U, 188U, 0U}) {
    ASSERT_EQ(files_.readBlock(handle, block, count), 0);
    EXPECT_EQ(count, expected);
  }
  EXPECT_EQ(files_.closeFile(handle), 0);
}

TEST_F(PosixFileSystemTest, TellsTheRefusalsApart) {
  FileHandle handle = -1;
  EXPECT_EQ(files_.openForReading(path("bills.txt"), handle), ENOENT);
  EXPECT_EQ(files_.openForReading(path("nowhere/bills.txt"), handle), ENOENT);
  fs::create_directory(path("dir"));
  // A directory opens for reading; its read is what fails.
  ASSERT_EQ(files_.openForReading(path("dir"), handle), 0);
  std::array<char, 512> block;
  std::size_t count = 0;
  EXPECT_EQ(files_.readBlock(handle, block, count), EISDIR);
  files_.closeFile(handle);
  EXPECT_EQ(files_.openForWriting(path("dir"), handle), EISDIR);
}

// Nothing that is no regular file can hold the opening up, and each is told apart.
TEST_F(PosixFileSystemTest, OpensWithoutWaitingAndTellsARegularFile) {
  write("bills.txt", "old");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_directory(path("dir"));
  for (const auto& [name, regular] : {std::pair{"bills.txt", true}, std::pair{"fifo", false},
                                      std::pair{"zero", false}, std::pair{"dir", false}}) {
    SCOPED_TRACE(name);
    FileHandle handle = -1;
    ASSERT_EQ(files_.openForReading(path(name), handle), 0);
    FileFacts facts;
    ASSERT_EQ(files_.describeFile(handle, facts), 0);
    EXPECT_EQ(facts.regular, regular);
    files_.closeFile(handle);
  }
  FileFacts facts;
  FileHandle handle = -1;
  ASSERT_EQ(files_.openForReading(path("bills.txt"), handle), 0);
  ASSERT_EQ(files_.describeFile(handle, facts), 0);
  EXPECT_EQ(facts.size, 3U);
  files_.closeFile(handle);
}

TEST_F(PosixFileSystemTest, ASocketIsRefusedLikeAFileThatMayNotBeRead) {
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_NE(listening, -1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path("bills.txt");
  ASSERT_LT(name.size(), sizeof address.sun_path);
  name.copy(address.sun_path, name.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  FileHandle handle = -1;
  EXPECT_EQ(files_.openForReading(name, handle), EACCES);
  close(listening);
}

TEST_F(PosixFileSystemTest, AReadOnlyFileIsRefusedForWritingAndLeftAlone) {
  const auto openAndClose = [&](const char* name) {
    FileHandle handle = -1;
    const int error = files_.openForWriting(path(name), handle);
    return error != 0 ? error : files_.closeFile(handle);
  };
  write("bills.txt", "old");
  fs::permissions(path("bills.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("bills.txt"); }), EACCES);
  EXPECT_EQ(contentOf(path("bills.txt")), "old");
  write("open.txt", "kept");
  fs::permissions(path("open.txt"), fs::perms::all);
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("open.txt"); }), 0);
  EXPECT_EQ(contentOf(path("open.txt")), "kept");  // opening changes nothing
  EXPECT_EQ(openAndClose("missing.txt"), ENOENT);  // and creates nothing
}

TEST_F(PosixFileSystemTest, WritesInPlaceAtAnOffsetAndCutsAfterwards) {
  write("bills.txt", "0123456789");
  FileHandle handle = -1;
  ASSERT_EQ(files_.openForWriting(path("bills.txt"), handle), 0);
  ASSERT_EQ(files_.writeBlock(handle, 0, "abc"), 0);
  EXPECT_EQ(contentOf(path("bills.txt")), "abc3456789");
  ASSERT_EQ(files_.writeBlock(handle, 8, "XYZ"), 0);
  EXPECT_EQ(contentOf(path("bills.txt")), "abc34567XYZ");
  ASSERT_EQ(files_.truncateFile(handle, 4), 0);
  ASSERT_EQ(files_.syncFile(handle), 0);
  EXPECT_EQ(contentOf(path("bills.txt")), "abc3");
  files_.closeFile(handle);
}

TEST_F(PosixFileSystemTest, DescribesWhatANewFileCouldNotCarry) {
  write("bills.txt", "old");
  ASSERT_EQ(chmod(path("bills.txt").c_str(), 02640), 0);
  FileHandle handle = -1;
  ASSERT_EQ(files_.openForReading(path("bills.txt"), handle), 0);
  FileFacts facts;
  ASSERT_EQ(files_.describeFile(handle, facts), 0);
  struct stat status;
  ASSERT_EQ(stat(path("bills.txt").c_str(), &status), 0);
  EXPECT_EQ(facts.device, status.st_dev);
  EXPECT_EQ(facts.inode, status.st_ino);
  EXPECT_EQ(facts.owner, status.st_uid);
  EXPECT_EQ(facts.group, status.st_gid);
  EXPECT_EQ(facts.mode, 02640U);
  EXPECT_EQ(facts.links, 1U);
  EXPECT_FALSE(facts.extendedAttributes);

  fs::create_hard_link(path("bills.txt"), path("second.txt"));
  ASSERT_EQ(files_.describeFile(handle, facts), 0);
  EXPECT_EQ(facts.links, 2U);
  const bool attributeSet = fsetxattr(handle, "user.note", "x", 1, 0) == 0;
  const int attributeError = errno;
  if (attributeSet) {
    ASSERT_EQ(files_.describeFile(handle, facts), 0);
  }
  files_.closeFile(handle);
  if (!attributeSet) GTEST_SKIP() << "no user attributes here: " << attributeError;
  EXPECT_TRUE(facts.extendedAttributes);
}

TEST_F(PosixFileSystemTest, ADirectoryWithoutWriteAccessRefusesTheNewFile) {
  fs::create_directory(path("closed"));
  fs::permissions(path("closed"),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  const std::string list = path("closed") + "/bills.txt";
  EXPECT_EQ(asUnprivileged([&] {
              FileHandle handle = -1;
              std::string temporary;
              return files_.createTemporary(list, std::nullopt, handle, temporary);
            }),
            EACCES);
}

TEST_F(PosixFileSystemTest, TemporaryFilesAreNewUniqueAndKeepTheModelsMode) {
  write("bills.txt", "old");
  fs::permissions(path("bills.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  FileHandle model = -1;
  ASSERT_EQ(files_.openForReading(path("bills.txt"), model), 0);
  FileFacts modelFacts;
  ASSERT_EQ(files_.describeFile(model, modelFacts), 0);
  FileHandle first = -1;
  FileHandle second = -1;
  std::string firstPath;
  std::string secondPath;
  ASSERT_EQ(files_.createTemporary(path("bills.txt"), modelFacts, first, firstPath), 0);
  ASSERT_EQ(files_.createTemporary(path("bills.txt"), modelFacts, second, secondPath), 0);
  EXPECT_NE(firstPath, secondPath);
  EXPECT_TRUE(firstPath.starts_with(temporaryPrefixFor(path("bills.txt"))));
  struct stat status;
  ASSERT_EQ(stat(firstPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);

  ASSERT_EQ(files_.writeBlock(first, 0, "new"), 0);
  ASSERT_EQ(files_.syncFile(first), 0);
  ASSERT_EQ(files_.closeFile(first), 0);
  ASSERT_EQ(files_.replaceFile(firstPath, path("bills.txt")), 0);
  ASSERT_EQ(files_.syncDirectoryOf(path("bills.txt")), 0);
  EXPECT_EQ(contentOf(path("bills.txt")), "new");
  bool same = true;
  EXPECT_EQ(files_.isSameFile(model, path("bills.txt"), same), 0);
  EXPECT_FALSE(same);  // the model is the replaced file now

  files_.closeFile(second);
  files_.closeFile(model);
  files_.removeLeftoverTemporaries(path("bills.txt"));
  EXPECT_FALSE(fs::exists(secondPath));
  EXPECT_TRUE(fs::exists(path("bills.txt")));
}

// A new file that cannot have the list's owner and group is no stand-in for it.
TEST_F(PosixFileSystemTest, ATemporaryWhoseOwnerCannotBeGivenIsRefusedAndRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up a list owned by someone else";
  constexpr gid_t kSharedGroup = 100;
  write("bills.txt", "old");
  ASSERT_EQ(chown(path("bills.txt").c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(chmod(path("bills.txt").c_str(), 02664), 0);
  const int result = inChild([&] {
    // A plain user who shares the list's group but may not give its owner.
    if (setgroups(1, &kSharedGroup) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      return 255;
    }
    FileHandle model = -1;
    FileFacts facts;
    FileHandle handle = -1;
    std::string temporary;
    if (const int error = files_.openForReading(path("bills.txt"), model)) return error;
    if (const int error = files_.describeFile(model, facts)) return error;
    return files_.createTemporary(path("bills.txt"), facts, handle, temporary);
  });
  EXPECT_EQ(result, EPERM);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"bills.txt"});
}

TEST_F(PosixFileSystemTest, ASecondLockOnTheListIsRefused) {
  write("bills.txt", "x");
  FileHandle first = -1;
  FileHandle second = -1;
  ASSERT_EQ(files_.openForReading(path("bills.txt"), first), 0);
  ASSERT_EQ(files_.openForReading(path("bills.txt"), second), 0);
  EXPECT_EQ(files_.lockExclusive(first), 0);
  EXPECT_EQ(files_.lockExclusive(second), EWOULDBLOCK);
  bool same = false;
  EXPECT_EQ(files_.isSameFile(first, path("bills.txt"), same), 0);
  EXPECT_TRUE(same);
  files_.closeFile(first);
  EXPECT_EQ(files_.lockExclusive(second), 0);
  files_.closeFile(second);
}

TEST_F(PosixFileSystemTest, ASymbolicLinkResolvesToItsTarget) {
  write("target.txt", "x");
  fs::create_symlink("target.txt", path("bills.txt"));
  std::string resolved;
  ASSERT_EQ(files_.resolvePath(path("bills.txt"), resolved), 0);
  EXPECT_EQ(fs::path(resolved), fs::canonical(path("target.txt")));
  ASSERT_EQ(files_.resolvePath(path("target.txt"), resolved), 0);
  EXPECT_EQ(resolved, path("target.txt"));
}

TEST_F(PosixFileSystemTest, AFileSizeLimitFailsTheWriteWithEFBIG) {
  const int result = inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileHandle handle = -1;
    std::string temporary;
    if (const int error =
            files_.createTemporary(path("bills.txt"), std::nullopt, handle, temporary)) {
      return error;
    }
    return files_.writeBlock(handle, 0, std::string(512, 'x'));
  });
  EXPECT_EQ(result, EFBIG);
}

}  // namespace
}  // namespace tallimer
