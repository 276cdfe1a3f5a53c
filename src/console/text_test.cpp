#include "console/text.h"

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
