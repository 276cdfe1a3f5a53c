/*
 * Checks the erase flag against a table of terminal names, relying on the terminal descriptions
 * installed on the machine that runs it.
 */
#include "console/terminfo.h"

#include <gtest/gtest.h>

namespace tallimer {
namespace {

TEST(TerminfoTest, BackgroundColourEraseAsTheTerminalDescriptionsSay) {
  const struct {
    const char* name;
    bool erases;
  } cases[] = {
      {"xterm-256color", true},
      {"xterm", true},
      {"linux", true},
      {"screen", false},
      {"vt100", false},
      {"tmux-256color", false},
      {"", false},
      {nullptr, false},
      {"no-such-terminal-type", false},
  };
  // Without libtinfo.so.6 every answer is false, so only the rows expecting true would fail.
  for (const auto& c : cases) {
    EXPECT_EQ(terminfoSaysBackgroundColourErase(c.name), c.erases)
        << (c.name == nullptr ? "(null)" : c.name);
  }
}

}  // namespace
}  // namespace tallimer
