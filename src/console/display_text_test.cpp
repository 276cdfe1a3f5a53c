/*
 * Checks how raw bytes become display cells and how many columns a character takes. A table of
 * cases runs through toDisplayChars, which collects valid UTF-8 into runs, composes a run that
 * holds a mark, and turns the other bytes into control codes or PC glyphs. The later tests sweep
 * the 256 single bytes, compare widths with fixed values, and decode what appendUtf8 encodes. The
 * widths beyond ASCII come from the C library, so those expectations need C.UTF-8.
 */
#include "console/display_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "text/utf8.h"

namespace tallimer {
namespace {

DisplayChar glyph(char32_t character) {
  return DisplayChar{character, 0};
}
// The blank matters: operator== compares both fields, and toDisplayChars gives a control code a
// space as its glyph.
DisplayChar control(std::uint8_t code) {
  return DisplayChar{U' ', code};
}
// Takes the expected glyph from the same table the decoder uses, so these cases prove which bytes
// fall out of UTF-8, not what the glyphs look like; cp437_test.cpp samples that.
DisplayChar pcGlyph(unsigned char code) {
  return glyph(cp437ToUnicode(code));
}

struct DecodeCase {
  const char* name;
  // Built from a plain literal it ends at the first NUL, so the case for byte 0 gives a length and
  // a fill character instead.
  std::string bytes;
  std::vector<DisplayChar> expected;
};

// gtest names the failing case instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name;
}

class ToDisplayCharsTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ToDisplayCharsTest, Decodes) {
  EXPECT_EQ(toDisplayChars(GetParam().bytes), GetParam().expected);
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. A literal is split where "A" or "e" follows a hex escape, which would otherwise
// take the letter as another hex digit. In MarksInCanonicalOrderThenComposed the bytes give U+0061
// U+0302 U+0323; canonical order puts U+0323 first, so the letter becomes U+1EA1 and then, with
// U+0302, U+1EAD. In OverlongTwoBytes 0xC0 alone becomes a PC glyph and scanning resumes one byte
// on, at 0xAF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToDisplayCharsTest,
    ::testing::Values(
        DecodeCase{"Empty", "", {}},
        DecodeCase{"Ascii", "Ab 9", {glyph(U'A'), glyph(U'b'), glyph(U' '), glyph(U'9')}},
        DecodeCase{"TwoByteLetter", "\xC3\xA9", {glyph(U'\u00E9')}},
        DecodeCase{"ThreeByteSign", "\xE2\x82\xAC", {glyph(U'\u20AC')}},
        DecodeCase{"FourByteNarrow", "\xF0\x9D\x84\x9E", {glyph(U'\U0001D11E')}},
        DecodeCase{"WideIsKept", "\xE4\xB8\xAD!", {glyph(U'\u4E2D'), glyph(U'!')}},
        DecodeCase{"EmojiIsKept", "\xF0\x9F\x98\x80", {glyph(U'\U0001F600')}},
        // A letter and a mark with a precomposed form become it (NFC); a mark
        // without one is kept, to ride on its letter.
        DecodeCase{"CombiningIsComposed", "e\xCC\x81", {glyph(U'\u00E9')}},
        DecodeCase{
            "ComposedWithTheAsciiAroundIt",
            "CAFE\xCC\x81 b",
            {glyph(U'C'), glyph(U'A'), glyph(U'F'), glyph(U'\u00C9'), glyph(U' '), glyph(U'b')}},
        DecodeCase{
            "CombiningWithoutPrecomposedFormIsKept", "q\xCC\x83", {glyph(U'q'), glyph(U'\u0303')}},
        DecodeCase{"MarksInCanonicalOrderThenComposed", "a\xCC\x82\xCC\xA3", {glyph(U'\u1EAD')}},
        DecodeCase{"AMarkLeftOverRidesOnTheComposedLetter",
                   "e\xCC\x81\xCC\x81",
                   {glyph(U'\u00E9'), glyph(U'\u0301')}},
        DecodeCase{"JamoComposeToASyllable", "\xE1\x84\x80\xE1\x85\xA1", {glyph(U'\uAC00')}},
        // Composition keeps to a run of UTF-8: a code-page byte or a control ends it.
        DecodeCase{"CodePageByteBeforeTheRun",
                   "f\xE9"
                   "e\xCC\x81",
                   {glyph(U'f'), pcGlyph(0xE9), glyph(U'\u00E9')}},
        DecodeCase{
            "ControlEndsTheRun", "E\n\xCC\x81", {glyph(U'E'), control(10), glyph(U'\u0301')}},
        // Only a run with a mark is composed: a sign without one stays as typed.
        DecodeCase{"NothingComposedWithoutAMark", "\xE2\x84\xAB", {glyph(U'\u212B')}},
        DecodeCase{"ZeroWidthJoinerIsKept", "\xE2\x80\x8D", {glyph(U'\u200D')}},
        DecodeCase{"C1ControlIsReplaced", "\xC2\x9B", {glyph(U'\uFFFD')}},
        DecodeCase{"LineSeparatorIsReplaced", "\xE2\x80\xA8", {glyph(U'\uFFFD')}},
        DecodeCase{"BidiOverrideIsReplaced", "a\xE2\x80\xAE", {glyph(U'a'), glyph(U'\uFFFD')}},
        DecodeCase{"UnassignedIsReplaced", "\xCD\xB8", {glyph(U'\uFFFD')}},
        DecodeCase{"LoneLeadByte", "\xC3", {pcGlyph(0xC3)}},
        DecodeCase{"LeadThenAscii",
                   "\xC3"
                   "A",
                   {pcGlyph(0xC3), glyph(U'A')}},
        DecodeCase{"OverlongTwoBytes", "\xC0\xAF", {pcGlyph(0xC0), pcGlyph(0xAF)}},
        DecodeCase{
            "OverlongThreeBytes", "\xE0\x80\xAF", {pcGlyph(0xE0), pcGlyph(0x80), pcGlyph(0xAF)}},
        DecodeCase{"Surrogate", "\xED\xA0\x80", {pcGlyph(0xED), pcGlyph(0xA0), pcGlyph(0x80)}},
        DecodeCase{"BeyondUnicode",
                   "\xF4\x90\x80\x80",
                   {pcGlyph(0xF4), pcGlyph(0x90), pcGlyph(0x80), pcGlyph(0x80)}},
        DecodeCase{"CutShort", "\xE2\x82", {pcGlyph(0xE2), pcGlyph(0x82)}},
        DecodeCase{"LoneCsiByteIsCent", "\x9B", {glyph(U'\u00A2')}},
        DecodeCase{"EscapeSequenceIsShownNotObeyed",
                   "\x1b[2J",
                   {glyph(U'\u2190'), glyph(U'['), glyph(U'2'), glyph(U'J')}},
        DecodeCase{"BackspaceIsAGlyph", "\x08", {glyph(U'\u25D8')}},
        DecodeCase{"DeleteIsTheHouse", "\x7f", {glyph(U'\u2302')}},
        DecodeCase{"NulIsBlank", std::string(1, '\0'), {glyph(U' ')}},
        DecodeCase{"Controls",
                   "\a\t\n\v\f\r\x1c\x1d\x1e\x1f",
                   {control(7), control(9), control(10), control(11), control(12), control(13),
                    control(28), control(29), control(30), control(31)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayTextTest, ControlsAreExactlyTheTableCodes) {
  const std::vector<int> table = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
  // An int counter, because a std::uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) {
    const bool listed = std::find(table.begin(), table.end(), code) != table.end();
    EXPECT_EQ(isDisplayControl(static_cast<std::uint8_t>(code)), listed) << code;
  }
}

TEST(DisplayTextTest, EveryByteOutsideValidUtf8IsOneCharacter) {
  // A lone byte from 0x80 up is never a complete UTF-8 sequence, so it must fall back to its PC
  // glyph.
  for (int code = 0; code < 256; ++code) {
    const std::vector<DisplayChar> characters =
        toDisplayChars(std::string(1, static_cast<char>(code)));
    // Fatal on failure, since the lines below index the first element.
    ASSERT_EQ(characters.size(), 1u) << code;
    if (characters[0].control == 0) {
      EXPECT_TRUE(isOneColumnPrintable(characters[0].glyph)) << code;
    }
  }
}

TEST(DisplayTextTest, ColumnsAreTheCLibrarysInCUtf8) {
  // The last two are built from numbers because a universal character name cannot stand for a
  // surrogate or a value above U+10FFFF.
  const std::vector<std::pair<char32_t, int>> cases = {
      {U'A', 1},
      {U'~', 1},
      {U'\u00E9', 1},
      {U'\u00A0', 1},
      {U'\u0416', 1},
      {U'\u2502', 1},
      {U'\uFFFD', 1},
      {U'\U0001D11E', 1},
      {U'\uE000', 1},  // private use: the library shows it
      // Wide: ideographs, Hangul, full-width forms, emoji, the ideographic blank.
      {U'\u96FB', 2},
      {U'\uAC00', 2},
      {U'\uFF21', 2},
      {U'\u3000', 2},
      {U'\U0001F600', 2},
      {U'\U0001FAE0', 2},  // assigned in Unicode 14.0
      // No columns: they join the character before them.
      {U'\u0301', 0},
      {U'\u20DD', 0},
      {U'\u200B', 0},
      {U'\u200D', 0},
      {U'\uFE0F', 0},
      {U'\u1160', 0},
      // No place on the display.
      {0x00, -1},
      {0x1F, -1},
      {0x7F, -1},
      {0x85, -1},
      {U'\u2028', -1},
      {U'\u061C', -1},
      {U'\u200E', -1},
      {U'\u202E', -1},
      {U'\u2066', -1},
      {U'\u2069', -1},
      {U'\u0378', -1},
      {U'\uFFFE', -1},
      {U'\U0010FFFF', -1},
      {char32_t{0xD800}, -1},
      {char32_t{0x110000}, -1},
  };
  for (const auto& [character, columns] : cases) {
    EXPECT_EQ(displayColumns(character), columns)
        << std::hex << static_cast<std::uint32_t>(character);
    // Wide characters and marks both answer false here, though both have a place on the display.
    EXPECT_EQ(isOneColumnPrintable(character), columns == 1)
        << std::hex << static_cast<std::uint32_t>(character);
  }
}

TEST(DisplayTextTest, EncodedPrintableCharacterDecodesToItself) {
  // U+0301 stands alone, so its run goes through composition with no letter to join and must come
  // back unchanged; U+96FB takes two columns but is still one DisplayChar.
  for (const char32_t character :
       {U'\u00E9', U'\u0416', U'\u20AC', U'\U0001D11E', U'\u96FB', U'\u0301'}) {
    std::string bytes;
    appendUtf8(bytes, character);
    EXPECT_EQ(toDisplayChars(bytes), std::vector<DisplayChar>{glyph(character)});
  }
}

}  // namespace
}  // namespace tallimer
