// Whether the name still leads to the loaded file, and the file still holds
// the loaded bytes.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "file_worlds.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

template <typename World>
class OriginalCheckContract : public ::testing::Test {};
TYPED_TEST_SUITE(OriginalCheckContract, FileWorlds, FileWorldName);

// The file as loaded: which changes since count, and how each is told.
TYPED_TEST(OriginalCheckContract, TellsWhetherTheOriginalIsAsItWas) {
  using World = TypeParam;
  struct Case {
    const char* what;
    std::function<void(World&)> change;
    int verdict;
  };
  const std::string bytes(700, 'o');
  std::string edited = bytes;
  edited[600] = 'X';
  const Case cases[] = {
      {"nothing", [](World&) {}, 0},
      {"an append", [](World& world) { world.append("real.txt", "Water,25,n\r\n"); },
       kNotTheOriginal},
      {"an edit in place that keeps the length",
       [&](World& world) { world.edit("real.txt", edited); }, kNotTheOriginal},
      {"a new file in its place", [&](World& world) { world.replace("real.txt", bytes); },
       kNotTheOriginal},
      {"the link re-pointed",
       [&](World& world) {
         world.make("victim.txt", bytes);
         world.symlink("list.txt", "victim.txt");
       },
       kNotTheOriginal},
      {"removed", [](World& world) { world.remove("real.txt"); }, ENOENT},
      {"the link removed", [](World& world) { world.remove("list.txt"); }, ENOENT},
      // The name resolved as it is now, and the file it leads to looked at itself.
      {"the target moved and linked again",
       [](World& world) {
         world.move("real.txt", "moved.txt");
         world.symlink("real.txt", "moved.txt");
       },
       0},
      {"the link replaced by its target", [](World& world) { world.move("real.txt", "list.txt"); },
       0},
      {"a link to another file in the target's place",
       [&](World& world) {
         world.make("victim.txt", bytes);
         world.move("real.txt", "moved.txt");
         world.symlink("real.txt", "victim.txt");
       },
       kNotTheOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.make("real.txt", bytes);
    world.symlink("list.txt", "real.txt");
    const std::string name = world.path("list.txt");
    FileHandle handle = -1;
    ASSERT_EQ(world.files().open(name, handle), 0);
    std::string target;
    ASSERT_EQ(world.files().resolve(name, target), 0);
    c.change(world);
    EXPECT_EQ(world.files().checkOriginal(Original{handle, name, bytes}), c.verdict);
    world.files().close(handle);
  }
}

}  // namespace
}  // namespace tallimer
