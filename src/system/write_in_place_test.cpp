// The write in place over the open list.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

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
