// The load's calls: the list opened for reading and again for writing,
// described, locked and read; and no handle below 3.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

namespace fs = std::filesystem;

// Blocks are read until the end, or until more than the limit is there.
TEST_F(PosixFileSystemTest, ReadsWholeInBlocksUpToTheLimit) {
  write("list.txt", std::string(1300, 'a'));
  // Blocks of 512 bytes explain the sizes: 1300 bytes come as 512, 512 and 276. A limit of 100 is
  // passed by the first block, so 512 are kept; a limit of 512 is met but not passed by it, so a
  // second block brings 1024.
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
  // The handle on a directory is valid, so the refusal has to come from the opening for writing.
  EXPECT_EQ(files_.reopenForWriting(handle, path("dir"), writable), EISDIR);
  files_.close(handle);
}

// Nothing that is no regular file can hold the opening up, and each is told apart.
TEST_F(PosixFileSystemTest, OpensWithoutWaitingAndTellsARegularFile) {
  write("list.txt", "old");
  // Opening a fifo for reading normally waits until a writer comes, and none does here, so an
  // opening that waits would hang the test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // The opening follows the link to a character device, whose bytes have no end; the facts have to
  // show that before a read is tried.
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
  // Strictly less, because the path needs room for its closing zero: copy writes none, and the
  // zeroed address supplies it.
  ASSERT_LT(name.size(), sizeof address.sun_path);
  name.copy(address.sun_path, name.size());
  // Binding is what makes the socket file under the list's name.
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  FileHandle handle = -1;
  // Linux itself refuses to open a socket file with ENXIO; the seam is expected to give EACCES in
  // its place.
  EXPECT_EQ(files_.open(name, handle), EACCES);
  close(listening);
}

TEST_F(PosixFileSystemTest, AReadOnlyFileIsRefusedForWritingAndLeftAlone) {
  // Gives the first error of opening, reopening and closing, or 0. The reading handle is closed
  // whether or not the reopening worked, and the writable one is closed only if it was opened.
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
  // Permission bits do not hold root back, so as root the reopening would succeed and the case
  // would show nothing.
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("list.txt"); }), EACCES);
  EXPECT_EQ(contentOf(path("list.txt")), "old");
  write("open.txt", "kept");
  // Write access for others too, since the unprivileged user need not be the file's owner.
  fs::permissions(path("open.txt"), fs::perms::all);
  EXPECT_EQ(asUnprivileged([&] { return openAndClose("open.txt"); }), 0);
  EXPECT_EQ(contentOf(path("open.txt")), "kept");  // opening changes nothing
  EXPECT_EQ(openAndClose("missing.txt"), ENOENT);  // and creates nothing
}

TEST_F(PosixFileSystemTest, DescribesWhatANewFileCouldNotCarry) {
  write("list.txt", "old");
  // The set-group-ID bit on top of 0640: the mode has to be reported with it, not cut down to the
  // nine permission bits.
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

  // The second name is given after the opening, so the same handle must report the new count: the
  // facts are read afresh at each call.
  fs::create_hard_link(path("list.txt"), path("second.txt"));
  ASSERT_EQ(files_.describe(handle, facts), 0);
  EXPECT_EQ(facts.links, 2U);
  const bool attributeSet = fsetxattr(handle, "user.note", "x", 1, 0) == 0;
  // Kept at once, because the close below may change errno before the skip message uses it.
  const int attributeError = errno;
  if (attributeSet) {
    ASSERT_EQ(files_.describe(handle, facts), 0);
  }
  files_.close(handle);
  // The skip leaves the test here, which is why the handle is closed first; the checks above have
  // already counted.
  if (!attributeSet) GTEST_SKIP() << "no user attributes here: " << attributeError;
  EXPECT_TRUE(facts.extendedAttributes);
}

TEST_F(PosixFileSystemTest, ASecondLockIsRefused) {
  write("list.txt", "x");
  // Each opening holds its own lock, even within one process, so these handles stand in for
  // separate programs.
  const FileHandle first = openedForWriting("list.txt");
  const FileHandle second = openedForWriting("list.txt");
  const FileHandle reader = opened("list.txt");
  EXPECT_EQ(files_.lock(first, LockMode::kExclusive), 0);
  EXPECT_EQ(files_.lock(second, LockMode::kExclusive), EWOULDBLOCK);
  EXPECT_EQ(files_.lock(reader, LockMode::kShared), EWOULDBLOCK);
  bool same = false;
  EXPECT_EQ(files_.isSameFile(first, path("list.txt"), same), 0);
  EXPECT_TRUE(same);
  // Closing the handle gives up its lock; without this the shared lock below would be refused
  // again.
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

// The reopened file is the one open, whatever its name leads to by then.
TEST_F(PosixFileSystemTest, ReopensTheOpenFileItselfForWriting) {
  write("list.txt", "old");
  write("victim.txt", "victim");
  const FileHandle handle = opened("list.txt");
  // The open file loses its last name here and lives on through the handle alone, while the list's
  // name now leads to the victim.
  fs::rename(path("victim.txt"), path("list.txt"));
  FileHandle writable = -1;
  ASSERT_EQ(files_.reopenForWriting(handle, path("list.txt"), writable), 0);
  EXPECT_EQ(files_.writeInPlace(writable, "new").errnoValue, 0);
  // Had the reopening gone by the name, the new bytes would have landed here.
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
    // An empty file system mounted over /proc hides it. Failures of the setting, not of the code
    // tested, are numbered from 200: EPERM, which is 1, gives 201. The codes 1 to 4 tell which
    // expectation failed.
    if (mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) return 200 + errno;
    const FileHandle handle = opened("list.txt");
    FileHandle writable = -1;
    if (files_.reopenForWriting(handle, path("list.txt"), writable) != 0) return 1;
    FileFacts opened;
    FileFacts reopened;
    if (files_.describe(handle, opened) || files_.describe(writable, reopened)) return 2;
    if (reopened.inode != opened.inode) return 3;
    files_.close(writable);
    // From here the name leads to another file while the handle still holds the first, so the same
    // call must now refuse.
    fs::rename(path("victim.txt"), path("list.txt"));
    return files_.reopenForWriting(handle, path("list.txt"), writable) == kNotTheOriginal ? 0 : 4;
  });
  ASSERT_LT(result, 200) << "this machine gives no unprivileged user namespace with a mount "
                            "namespace and a tmpfs of its own, which the test needs: "
                         << std::strerror(result - 200);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(contentOf(path("list.txt")), "victim");
}

// Should a standard stream be closed, the seam's handles still never take its number.
TEST_F(PosixFileSystemTest, NoHandleIsEverAStandardStream) {
  write("list.txt", "old");
  // Done in a child, because closing the standard streams here would cut off the test's own
  // output.
  EXPECT_EQ(inChild([&] {
              // The system gives out the lowest free number, so a plain open after this would
              // return 0.
              for (int fd = 0; fd < 3; ++fd) ::close(fd);
              FileHandle handle = -1;
              FileHandle writable = -1;
              FileHandle replacement = -1;
              FileFacts model;
              const std::string name = path("list.txt");
              if (files_.open(name, handle) != 0 || handle < 3) return 1;
              if (files_.reopenForWriting(handle, name, writable) != 0 || writable < 3) return 2;
              if (files_.describe(handle, model) != 0) return 3;
              // The bytes must match what the file holds, or the replacement would be refused
              // before a handle could be checked.
              const Original original{handle, name, "old"};
              if (files_.replaceByRename("new", model, original, replacement).errnoValue != 0) {
                return 4;
              }
              return replacement < 3 ? 5 : 0;
            }),
            0);
  // The child's replacement is on disk, so the parent can confirm that it really took place.
  EXPECT_EQ(contentOf(path("list.txt")), "new");
}

}  // namespace
}  // namespace tallimer
