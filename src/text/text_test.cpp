#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

using namespace std::string_literals;

TEST(MidText, TakesThePieceCutShortWhereTheTextEnds) {
  const struct {
    Text text;
    std::int16_t start;
    std::int16_t count;
    Text piece;
  } cases[] = {
      {"05-17-1993", 4, 2, "17"},  // the day out of the date text
      {"05-17-1993", 1, 2, "05"},
      {"05-17-1993", 1, 10, "05-17-1993"},
      {"05-17-1993", 9, 5, "93"},  // count beyond the end
      {"05-17-1993", 10, 1, "3"},
      {"05-17-1993", 11, 2, ""},  // start past the end
      {"05-17-1993", 32767, 32767, ""},
      {"05-17-1993", 3, 0, ""},
      {"", 1, 1, ""},
      {"a\0b"s, 2, 2, "\0b"s},  // zero bytes are codes too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(midText(c.text, c.start, c.count), c.piece)
        << "\"" << c.text << "\" from " << c.start << " count " << c.count;
  }
}

TEST(MidText, StartBelowOneOrNegativeCountIsAnIllegalFunctionCall) {
  const struct {
    std::int16_t start;
    std::int16_t count;
  } cases[] = {{0, 2}, {-1, 2}, {-32768, 0}, {1, -1}, {4, -32768}, {0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(stopNumberOf([&] { midText("05-17-1993", c.start, c.count); }), kIllegalFunctionCall)
        << "start " << c.start << " count " << c.count;
  }
  // The check comes before any look at the text, so an empty text is no excuse.
  EXPECT_EQ(stopNumberOf([] { midText("", 0, 0); }), kIllegalFunctionCall);
}

TEST(LeftText, TakesTheFirstCharactersOrTheWholeText) {
  const struct {
    Text text;
    std::int16_t count;
    Text piece;
  } cases[] = {
      {"05-17-1993", 2, "05"}, {"05-17-1993", 0, ""}, {"05-17-1993", 10, "05-17-1993"},
      {"05", 5, "05"},         {"", 2, ""},           {"05-17-1993", 32767, "05-17-1993"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leftText(c.text, c.count), c.piece) << "\"" << c.text << "\" count " << c.count;
  }
}

TEST(LeftText, NegativeCountIsAnIllegalFunctionCall) {
  for (std::int16_t count : {std::int16_t{-1}, std::int16_t{-32768}}) {
    EXPECT_EQ(stopNumberOf([&] { leftText("05", count); }), kIllegalFunctionCall) << count;
  }
}

TEST(UpperText, RaisesOnlyTheLettersAToZ) {
  const struct {
    Text text;
    Text upper;
  } cases[] = {
      {"phone", "PHONE"},
      {"n", "N"},
      {"y", "Y"},
      {"N", "N"},
      {"", ""},
      {"Rent 2x, due!", "RENT 2X, DUE!"},
      {"`az{", "`AZ{"},                          // the codes either side of the letters stay
      {"\x84", "\x84"},                          // 132
      {"\xE1\xA4\xFF\x80", "\xE1\xA4\xFF\x80"},  // nothing above 127 changes
      {"caf\xC3\xA9", "CAF\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upperText(c.text), c.upper) << "\"" << c.text << "\"";
  }
}

TEST(UpperText, LeavesItsArgumentUnchanged) {
  const Text name = "water";
  EXPECT_EQ(upperText(name), "WATER");
  EXPECT_EQ(name, "water");
}

TEST(UpperUnicodeText, RaisesEveryUtf8LetterAndLeavesOtherBytesAsUpperTextDoes) {
  const struct {
    Text text;
    Text upper;
  } cases[] = {
      {"Caf\xC3\xA9 Ren\xC3\xA9\x65", "CAF\xC3\x89 REN\xC3\x89\x45"},  // Café Renée
      {"phone 2x", "PHONE 2X"},
      {"", ""},
      {"\xC4\xB1stanbul", "ISTANBUL"},           // dotless i: two bytes become one
      {"\xE2\xB1\xA5", "\xC8\xBA"},              // U+2C65 to U+023A: three bytes become two
      {"stra\xC3\x9F\x65", "STRA\xC3\x9F\x45"},  // sharp s has no simple upper-case form
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},  // both sigmas
      {"\xC7\x86", "\xC7\x84"},                  // dz digraph
      {"\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\x94\xD0\x9E\xD0\x9C"},  // Cyrillic
      {"\xE9\x9B\xBB\xE8\xA9\xB1", "\xE9\x9B\xBB\xE8\xA9\xB1"},  // no case: unchanged
      // Marks stay on their letters: the acute, and the iota below, whose own
      // upper case (U+0399) would take a column of its own.
      {"cafe\xCC\x81", "CAFE\xCC\x81"},
      {"\xCE\xB1\xCD\x85", "\xCE\x91\xCD\x85"},
      // Characters without a case stay, whether they take columns or not: a
      // zero-width joiner, a bidirectional override, a private-use character.
      {"a\xE2\x80\x8D"
       "b\xE2\x80\xAE"
       "c\xEE\x80\x80",
       "A\xE2\x80\x8D"
       "B\xE2\x80\xAE"
       "C\xEE\x80\x80"},
      // Not valid UTF-8: each byte as upperText leaves it, the letters around raised.
      {"caf\xE9", "CAF\xE9"},
      {"\xC3(a", "\xC3(A"},
      {"\xC0\xA9x", "\xC0\xA9X"},          // overlong
      {"\xED\xA0\x80y", "\xED\xA0\x80Y"},  // a surrogate
      {"n\xC3", "N\xC3"},                  // cut short
      {"\x84\x9B", "\x84\x9B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upperUnicodeText(c.text), c.upper) << "\"" << c.text << "\"";
  }
}

TEST(CompareText, OrdersByUnsignedCodesThenByLength) {
  const struct {
    Text a;
    Text b;
    int sign;  // -1, 0 or 1
  } cases[] = {
      {"N", "N", 0},       {"", "", 0},
      {"y", "Y", 1},       {"Y", "y", -1},
      {"N", "N ", -1},  // the blank counts
      {"N ", "N", 1},      {"", "a", -1},
      {"abc", "abd", -1},  {"b", "abc", 1},  // the first difference decides, not the length
      {"\x80", "\x7F", 1},                   // codes above 127 are larger, not negative
      {"\xFF", "a", 1},    {"a\x84", "a\x20", 1},
      {"a\0"s, "a", 1},  // a zero byte is a character like any other
  };
  for (const auto& c : cases) {
    const int result = compareText(c.a, c.b);
    const int sign = (result > 0) - (result < 0);
    EXPECT_EQ(sign, c.sign) << "\"" << c.a << "\" against \"" << c.b << "\"";
  }
}

}  // namespace
}  // namespace tallimer
