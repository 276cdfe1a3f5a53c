#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace tallimer {
namespace {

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
