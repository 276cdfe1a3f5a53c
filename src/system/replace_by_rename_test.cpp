// The replacement by rename: the new file, made like the list, takes the name
// only from the loaded file; and the leftovers of an interrupted one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_worlds.h"
#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

namespace fs = std::filesystem;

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

template <typename World>
class ReplaceByRenameContract : public ::testing::Test {};
TYPED_TEST_SUITE(ReplaceByRenameContract, FileWorlds, FileWorldName);

TYPED_TEST(ReplaceByRenameContract, ANewFileTakesTheNameWithTheModelsModeAndLeavesNothingBehind) {
  TypeParam world;
  world.make("list.txt", "old", 0640);
  const std::string name = world.path("list.txt");
  FileHandle old = -1;
  ASSERT_EQ(world.files().open(name, old), 0);
  FileFacts model;
  ASSERT_EQ(world.files().describe(old, model), 0);
  const WriteResult result =
      replaceAndClose(world, std::string(1500, 'n'), model, Original{old, name, "old"});
  EXPECT_EQ(result.errnoValue, 0);
  EXPECT_EQ(world.contentOf("list.txt"), std::string(1500, 'n'));
  EXPECT_EQ(factsOf(world, "list.txt").mode, 0640U);
  bool same = true;
  EXPECT_EQ(world.files().isSameFile(old, name, same), 0);
  EXPECT_FALSE(same);  // the handle holds the replaced file now
  world.files().close(old);
  EXPECT_EQ(world.names(), std::vector<std::string>{"list.txt"});
}

// A new file that cannot have the model's owner and group is no stand-in for it:
// here the model's owner is root, which a plain user cannot give, and its group
// the user's own, which the user can.
TYPED_TEST(ReplaceByRenameContract, ANewFileWhoseOwnerCannotBeGivenIsRefusedAndRemoved) {
  TypeParam world;
  world.make("list.txt", "old", 0666);
  const std::string name = world.path("list.txt");
  const int result = world.asPlainUser([&] {
    FileHandle old = -1;
    FileFacts model;
    if (const int error = world.files().open(name, old)) return error;
    if (const int error = world.files().describe(old, model)) return error;
    model.owner = 0;
    model.group = world.ownGroup();
    const WriteResult replaced = replaceAndClose(world, "new", model, Original{old, name, "old"});
    return replaced.step == WriteStep::kCreate ? replaced.errnoValue : 0;
  });
  EXPECT_EQ(result, EPERM);
  EXPECT_EQ(world.contentOf("list.txt"), "old");
  EXPECT_EQ(world.names(), std::vector<std::string>{"list.txt"});
}

// Whatever stands in the original's place by then, the new file takes the name only
// from the original, and a refused replacement leaves everything as it was.
TYPED_TEST(ReplaceByRenameContract, ANewFileReplacesOnlyTheOriginal) {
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
    TypeParam world;
    world.make("list.txt", "old");
    const std::string name = world.path("list.txt");
    FileHandle handle = -1;
    ASSERT_EQ(world.files().open(name, handle), 0);
    if (c.edit) world.append("list.txt", "more");
    if (c.swap) world.replace("list.txt", "other");
    if (c.remove) world.remove("list.txt");
    FileFacts model;
    ASSERT_EQ(world.files().describe(handle, model), 0);
    const WriteResult result = replaceAndClose(world, "new", model, Original{handle, name, "old"});
    EXPECT_EQ(result.errnoValue, c.verdict);
    if (c.verdict != 0) {
      EXPECT_EQ(result.step, WriteStep::kCheck);
    }
    const std::vector<std::string> expectedNames =
        c.remove ? std::vector<std::string>{} : std::vector<std::string>{"list.txt"};
    EXPECT_EQ(world.names(), expectedNames);
    const char* expected = c.verdict == 0 ? "new" : c.edit ? "oldmore" : c.swap ? "other" : "";
    if (!c.remove) {
      EXPECT_EQ(world.contentOf("list.txt"), expected);
    }
    world.files().close(handle);
  }
}

// A name that changed kind since the load still leads to the original: the file it
// leads to now is replaced, and every link stays a link.
TYPED_TEST(ReplaceByRenameContract, TheFileTheNameLeadsToNowIsReplacedAndLinksStay) {
  using World = TypeParam;
  struct Case {
    const char* what;
    const char* link;  // list.txt's target at the load, or none
    std::function<void(World&)> change;
    const char* replaced;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"the list moved and a link put in its place",
       nullptr,
       [](World& world) {
         world.move("list.txt", "real.txt");
         world.symlink("list.txt", "real.txt");
       },
       "real.txt",
       {"list.txt"}},
      {"the link's target moved and linked again",
       "a.txt",
       [](World& world) {
         world.move("a.txt", "b.txt");
         world.symlink("a.txt", "b.txt");
       },
       "b.txt",
       {"a.txt", "list.txt"}},
      {"the link replaced by its target",
       "a.txt",
       [](World& world) { world.move("a.txt", "list.txt"); },
       "list.txt",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.make(c.link ? c.link : "list.txt", "old");
    if (c.link) world.symlink("list.txt", c.link);
    const std::string name = world.path("list.txt");
    FileHandle handle = -1;
    ASSERT_EQ(world.files().open(name, handle), 0);
    FileFacts model;
    ASSERT_EQ(world.files().describe(handle, model), 0);
    c.change(world);
    EXPECT_EQ(replaceAndClose(world, "new", model, Original{handle, name, "old"}).errnoValue, 0);
    world.files().close(handle);
    EXPECT_EQ(world.contentOf(c.replaced), "new");
    EXPECT_FALSE(world.isSymlink(c.replaced));
    for (const std::string& link : c.links) EXPECT_TRUE(world.isSymlink(link)) << link;
    EXPECT_EQ(world.names().size(), c.links.size() + 1);
  }
}

// The step that a full disk or a size limit stops is told: a full block of the
// new file, or its last part.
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
  EXPECT_EQ(names(), std::vector<std::string>{"list.txt"});
}

}  // namespace
}  // namespace tallimer
