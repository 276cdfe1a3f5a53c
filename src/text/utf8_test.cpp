#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace tallimer {
namespace {

TEST(Utf8Test, ScanUtf8TakesOneSequenceFromTheFront) {
  const struct {
    std::string bytes;
    ScanStatus status;
    std::size_t length;
    char32_t character;  // for a complete one
  } cases[] = {
      {"\xC2\x80", ScanStatus::kComplete, 2, U'\u0080'},  // the lowest of each length
      {"\xE0\xA0\x80", ScanStatus::kComplete, 3, U'\u0800'},
      {"\xF0\x90\x80\x80", ScanStatus::kComplete, 4, U'\U00010000'},
      {"\xC3\xA9", ScanStatus::kComplete, 2, U'\u00E9'},
      {"\xE2\x82\xAC", ScanStatus::kComplete, 3, U'\u20AC'},
      {"\xED\x9F\xBF", ScanStatus::kComplete, 3, U'\uD7FF'},  // just below the surrogates
      {"\xF4\x8F\xBF\xBF", ScanStatus::kComplete, 4, U'\U0010FFFF'},
      {"\xDF\xBFz\xC3", ScanStatus::kComplete, 2, U'\u07FF'},  // what follows is not looked at
      // An ASCII byte, a continuation byte or a byte that leads nothing spoils itself.
      {"A", ScanStatus::kInvalid, 1, 0},
      {std::string(1, '\0'), ScanStatus::kInvalid, 1, 0},
      {"\x80\x80", ScanStatus::kInvalid, 1, 0},
      {"\xC0\xAF", ScanStatus::kInvalid, 1, 0},  // overlong two bytes
      {"\xC1\xBF", ScanStatus::kInvalid, 1, 0},
      {"\xF5\x80\x80\x80", ScanStatus::kInvalid, 1, 0},  // beyond U+10FFFF
      {"\xFF", ScanStatus::kInvalid, 1, 0},
      // A second byte out of the lead's range: overlong, a surrogate, too large.
      {"\xE0\x9F\xBF", ScanStatus::kInvalid, 1, 0},
      {"\xED\xA0\x80", ScanStatus::kInvalid, 1, 0},
      {"\xF0\x8F\xBF\xBF", ScanStatus::kInvalid, 1, 0},
      {"\xF4\x90\x80\x80", ScanStatus::kInvalid, 1, 0},
      // A later byte that is no continuation: the bytes before it are spoilt.
      {"\xE2\x28\xA1", ScanStatus::kInvalid, 1, 0},
      {"\xE2\x82(", ScanStatus::kInvalid, 2, 0},
      {"\xF0\x9F\x98(", ScanStatus::kInvalid, 3, 0},
      // Cut short: the bytes there are so far.
      {"\xC3", ScanStatus::kIncomplete, 1, 0},
      {"\xE2\x82", ScanStatus::kIncomplete, 2, 0},
      {"\xF0\x9F\x98", ScanStatus::kIncomplete, 3, 0},
  };
  for (const auto& c : cases) {
    const Utf8Scan scan = scanUtf8(c.bytes);
    const std::string shown = ::testing::PrintToString(c.bytes);
    EXPECT_EQ(scan.status, c.status) << shown;
    EXPECT_EQ(scan.length, c.length) << shown;
    if (c.status == ScanStatus::kComplete) {
      EXPECT_EQ(scan.character, c.character) << shown;
    }
  }
}

TEST(Utf8Test, AppendUtf8EncodesAndReplacesWhatIsNoCharacter) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "A"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\u2190', "\xE2\x86\x90"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
      {char32_t{0xD800}, "\xEF\xBF\xBD"},
      {char32_t{0x110000}, "\xEF\xBF\xBD"},
  };
  for (const auto& [character, bytes] : cases) {
    std::string out = "x";
    appendUtf8(out, character);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(character);
  }
}

}  // namespace
}  // namespace tallimer
