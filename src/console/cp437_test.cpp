/*
 * Pins the code page 437 table in both directions. Fixed samples check single glyphs, a sweep
 * rules out repeats, and a round trip checks that the reverse lookup undoes the table for the
 * codes from 128 up.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "console/display_text.h"

namespace tallimer {
namespace {

TEST(Cp437Test, KnownGlyphs) {
  const std::vector<std::pair<int, char32_t>> cases = {
      {0x01, U'\u263A'}, {0x08, U'\u25D8'}, {0x1B, U'\u2190'}, {0x20, U' '},      {0x41, U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xB3, U'\u2502'},
      {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& [code, character] : cases) {
    EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(code)), character) << code;
  }
}

TEST(Cp437Test, EveryGlyphIsOnePrintableCellAndAllButNulAreDistinct) {
  std::set<char32_t> seen;
  // Starts at 1: code 0 shows the same blank as 0x20 and would count as a repeat.
  for (int code = 1; code < 256; ++code) {
    const char32_t character = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(isOneColumnPrintable(character)) << code;
    EXPECT_TRUE(seen.insert(character).second) << "repeated glyph at " << code;
  }
}

TEST(Cp437Test, HighGlyphsMapBackToTheirCode) {
  for (int code = 0x80; code < 256; ++code) {
    EXPECT_EQ(cp437FromUnicode(cp437ToUnicode(static_cast<std::uint8_t>(code))), code);
  }
  // U+263A is the glyph of code 1, yet gives -1 because the lookup covers only 128 to 255.
  for (const char32_t character : {U'A', U' ', U'\u4E2D', U'\u20AC', U'\u263A'}) {
    EXPECT_EQ(cp437FromUnicode(character), -1) << std::hex << static_cast<std::uint32_t>(character);
  }
}

}  // namespace
}  // namespace tallimer
