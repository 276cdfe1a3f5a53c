// The write in place over the open list.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "file_worlds.h"
#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

template <typename World>
class WriteInPlaceContract : public ::testing::Test {};
TYPED_TEST_SUITE(WriteInPlaceContract, FileWorlds, FileWorldName);

// A shorter list keeps one 1Ah after it: the cut clears the rest of its block,
// which may reach the disk before the new length does, and only the 1Ah then
// keeps the old tail from being read.
TYPED_TEST(WriteInPlaceContract, WritesInPlaceOverTheStartAndCutsAfterAnEndMark) {
  TypeParam world;
  world.make("list.txt", "0123456789");
  const std::uint64_t inode = factsOf(world, "list.txt").inode;
  const FileHandle handle = openedForWriting(world, "list.txt");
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
    EXPECT_EQ(world.files().writeInPlace(handle, w.bytes).errnoValue, 0) << w.bytes;
    EXPECT_EQ(world.contentOf("list.txt"), w.after) << w.bytes;
  }
  world.files().close(handle);
  EXPECT_EQ(factsOf(world, "list.txt").inode, inode);
}

// After a write in place that the system refused, the old bytes written again
// leave the list as it was: the save puts a failed write right so.
TYPED_TEST(WriteInPlaceContract, TheOldBytesWrittenAgainUndoARefusedWrite) {
  TypeParam world;
  const std::string old(600, 'o');
  world.make("list.txt", old);
  const FileHandle handle = openedForWriting(world, "list.txt");
  const int result = world.underSizeLimit(700, [&] {
    const WriteResult refused = world.files().writeInPlace(handle, std::string(800, 'n'));
    if (refused.errnoValue != EFBIG || refused.step != WriteStep::kBlocks) return 1;
    return world.files().writeInPlace(handle, old).errnoValue == 0 ? 0 : 2;
  });
  EXPECT_EQ(result, 0)
      << "1: the write was not refused at its blocks; 2: the old bytes were refused";
  EXPECT_EQ(world.contentOf("list.txt"), old);
  world.files().close(handle);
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

// A file that shrinks is cut to the new bytes, which leave no 1Ah behind.
TEST_F(PosixFileSystemTest, AShrinkingWriteInPlaceOverSeveralBlocksEndsAtItsBytesAndOne1Ah) {
  write("list.txt", std::string(2000, 'o'));
  const FileHandle handle = openedForWriting("list.txt");
  EXPECT_EQ(files_.writeInPlace(handle, std::string(700, 'n')).errnoValue, 0);
  EXPECT_EQ(contentOf(path("list.txt")), std::string(700, 'n') + '\x1A');
  files_.close(handle);
}

// A size limit stops the one write in place at its blocks.
TEST_F(PosixFileSystemTest, AFileSizeLimitFailsTheWriteInPlaceWithEFBIGAtItsBlocks) {
  write("list.txt", "old");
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
