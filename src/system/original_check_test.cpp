// Whether the name still leads to the loaded file, and the file still holds
// the loaded bytes.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "posix_file_system_fixture.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace tallimer
