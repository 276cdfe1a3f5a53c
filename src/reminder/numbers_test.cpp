/*
 * Pins down the three steps between a text and its displayed number: parsing to a double, rounding
 * to a float, and formatting with up to seven digits. Tables fix the exact results and the stops
 * at each boundary. Seeded random runs then compare the parser with strtod and feed formatted
 * floats back through the parser. Doubles from the parser are mostly compared bit for bit, because
 * a last-place error or a negative zero would otherwise slip by. Expected stops are caught with
 * stopNumberOf and compared by error number.
 */
#include "reminder/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

// Stricter than ==, which takes 0.0 and -0.0 as equal. With it the row "-0" passes only if the
// parser returns positive zero.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Conversion {
  std::string text;
  double expected;
};

TEST(TextToNumber, ConvertsEveryForm) {
  // Based values from 32768 to 65535 wrap to negative: &HFFFF is 65535 - 65536 = -1, while &H10000
  // stays 65536. In "5&H1F" the & follows a digit, so it is a mark that ends the number at 5 and
  // opens no based form. "abc%" is 0 because the letter ends the scan before the mark is reached.
  const Conversion cases[] = {
      // plain decimals, and what ends them
      {"15", 15},
      {"15th", 15},
      {"-3.5", -3.5},
      {"+5", 5},
      {"05", 5},
      {"5.0", 5},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"--5", 0},
      {"abc", 0},
      {"", 0},
      {".", 0},
      {"-", 0},
      // blanks, tabs and line ends at the start and inside
      {"  \t\n42", 42},
      {"\r7", 7},
      {"1 5", 15},
      {"- 5", -5},
      {"1\t2\r\n3", 123},
      {"1 E 2", 100},
      // exponents
      {"1.5E2", 150},
      {"2D3", 2000},
      {"2d-1", 0.2},
      {"5E", 5},
      {"5e+", 5},
      {"5E+3x", 5000},
      {"1E0000000000000000002", 100},
      {"1e-400", 0},
      {"1E-99999999999999999999", 0},
      {"-0", 0},
      // whole numbers on both sides of the 15 digits that a double holds exactly
      {"999999999999999", 999999999999999.0},
      {"-123456789012345", -123456789012345.0},
      {"9007199254740993", 9007199254740993.0},
      {"0000000000000000000000042", 42},
      // type marks that pass
      {"15%", 15},
      {"15 %", 15},
      {"-32768%", -32768},
      {"32767%", 32767},
      {"2147483647&", 2147483647},
      {"-2147483648&", -2147483648.0},
      {"5!", 5},
      {"1.5#", 1.5},
      {"5&H1F", 5},
      {"abc%", 0},
      // the based forms
      {"&H1F", 31},
      {"&h1f", 31},
      {"&17", 15},
      {"&O17", 15},
      {"&o777", 511},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&O177777", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", 4294967295.0},
      {"&O37777777777", 4294967295.0},
      {"&H00000000000000001", 1},
      {"&H-1F", -31},
      {"&+17", 15},
      {"&H1G", 1},
      {"& H1F", 0},
      {"&H", 0},
      {"&8", 0},
      {" \t&H10", 16},
      {"&HFFFF%", -1},
      {"&H8000&", -32768},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("text: \"" + text + "\"");
    const double value = textToNumber(text);
    EXPECT_TRUE(sameBits(value, expected)) << value;
  }
}

// A % or & mark demands a whole number in the signed 16-bit or 32-bit range. The way the number is
// written counts too: "15.%" and "1E1%" fail although 15 and 10 would fit. &HFFFFFFFF& fails
// because 4294967295 does not wrap and exceeds 2147483647.
TEST(TextToNumber, StopsForFailedMarksAndHugeValues) {
  const struct {
    std::string text;
    ErrorNumber error;
  } cases[] = {
      {"1.5%", kTypeMismatch},
      {"5.5%", kTypeMismatch},
      {"15.%", kTypeMismatch},
      {"1E1%", kTypeMismatch},
      {"5E%", kTypeMismatch},
      {"%", kTypeMismatch},
      {"32768%", kTypeMismatch},
      {"-32769%", kTypeMismatch},
      {"2147483648&", kTypeMismatch},
      {"1.5 &", kTypeMismatch},
      {"&H10000%", kTypeMismatch},
      {"&HFFFFFFFF&", kTypeMismatch},
      {"&H%", kTypeMismatch},
      {"&&", kTypeMismatch},
      {"1E309", kOverflow},
      {"-1.8E308", kOverflow},
      {"17976931348623159E292", kOverflow},
      {"1E99999999999999999999", kOverflow},
      {"&H100000000", kOverflow},
      {"&O40000000000", kOverflow},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE("text: \"" + text + "\"");
    EXPECT_EQ(stopNumberOf([&] { textToNumber(text); }), error);
  }
  // The largest finite double must still pass; the row ending in 159E292 above lies just past the
  // point where rounding leaves the range.
  EXPECT_EQ(textToNumber("17976931348623157E292"), DBL_MAX);
}

// Leading zeros are not counted as significant, before or after the point. Dropped digits ahead of
// the point still raise the power of ten: 22 digits keep 18 and scale by 1e4.
TEST(TextToNumber, KeepsOnlyEighteenSignificantDigits) {
  const Conversion cases[] = {
      {"1234567890123456789", 123456789012345678e1},
      {"1234567890123456789999", 123456789012345678e4},
      {"000000000000000000001234567890123456789", 123456789012345678e1},
      {"0.0000001234567890123456789", 123456789012345678e-24},
      {"12345678901234567.89", 123456789012345678e-1},
      // The first 18 digits are a tie between two doubles, which goes to the
      // even one; the 19th digit would tip it upwards, but it is dropped.
      {"9007199254740993.001", 9007199254740992.0},
      {"9007199254740993001E-3", 9007199254740992.0},
      // The 19th digit would round up, but it is dropped, not rounded.
      {"9999999999999999999", 999999999999999999e1},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("text: \"" + text + "\"");
    EXPECT_TRUE(sameBits(textToNumber(text), expected)) << textToNumber(text);
  }
}

TEST(TextToNumber, LooksAtNoMoreThan255Characters) {
  const std::string oneThen254Zeros = "1" + std::string(254, '0');
  // The 1 and its 254 zeros fill the 255 characters, so the six further zeros must not raise the
  // result to 1e260.
  EXPECT_EQ(textToNumber(oneThen254Zeros + "000000"), 1e254);
  // The mark beyond the limit is never seen, so it cannot fail.
  EXPECT_EQ(textToNumber(oneThen254Zeros + "%"), 1e254);
  // Within the limit the mark is seen, and 1E253 is no 16-bit number.
  const std::string oneThen253Zeros = "1" + std::string(253, '0');
  // 1 + 253 + 1 makes the mark the 255th character, the last one that is read.
  EXPECT_EQ(stopNumberOf([&] { textToNumber(oneThen253Zeros + "%"); }), kTypeMismatch);
  // Blanks skipped at the start do not count; a carriage return there does.
  EXPECT_EQ(textToNumber(std::string(300, ' ') + "7"), 7);
  // The return takes the first place and the blanks the next 254, which leaves the 7 as character
  // 256. With one blank fewer, on the next line, it is character 255 and counts.
  EXPECT_EQ(textToNumber("\r" + std::string(254, ' ') + "7"), 0);
  EXPECT_EQ(textToNumber("\r" + std::string(253, ' ') + "7"), 7);
}

// strtod rounds correctly; plain decimals must agree with it bit for bit.
void expectAgreesWithStrtod(const std::string& text) {
  SCOPED_TRACE("text: \"" + text + "\"");
  const double reference = std::strtod(text.c_str(), nullptr);
  // strtod reports a value beyond double range as infinity, where textToNumber stops instead.
  if (std::isinf(reference)) {
    EXPECT_EQ(stopNumberOf([&] { textToNumber(text); }), kOverflow);
  } else {
    const double value = textToNumber(text);
    // strtod keeps the sign of a negative zero or a negative underflow, but textToNumber gives
    // plain 0, so the reference is normalised before the bits are compared.
    EXPECT_TRUE(sameBits(value, reference == 0.0 ? 0.0 : reference))
        << value << " vs " << reference;
  }
}

// The two 2.47E-324 rows straddle half of the smallest subnormal: the one ending in 28 rounds up
// to it, the one ending in 27 goes to 0. The 2.225E-308 rows sit where subnormals meet normal
// values, and the 1.79E308 rows on either side of overflow. The last row has more than 18 digits,
// yet cutting it still leaves 1 as the nearest double.
TEST(TextToNumber, RoundsDecimalsCorrectly) {
  const char* const cases[] = {
      "0.1",
      "0.3",
      "2.675",
      "9007199254740993",
      "9007199254740992.5",
      "123456789012345678",
      "0.000000000000000000000000000000000000000001",
      "4.9406564584124654E-324",
      "2.4703282292062328E-324",
      "2.4703282292062327E-324",
      "2.2250738585072011E-308",
      "2.2250738585072014E-308",
      "1.7976931348623158E308",
      "1.7976931348623159E308",
      "-8.98846567431157953E307",
      "3.4028235677973366E38",
      "1.00000000000000011102230246251565",
  };
  for (const char* text : cases) expectAgreesWithStrtod(text);
}

TEST(TextToNumber, RandomDecimalsAgreeWithStrtod) {
  std::mt19937_64 random(20240517);
  // No more than 18 digits, because strtod weighs every digit while textToNumber drops the later
  // ones; longer texts could differ rightly.
  std::uniform_int_distribution<int> digitCount(1, 18);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> leadingZeros(0, 3);
  // Reaches past both ends of the double range, so underflow to zero and overflow are drawn as
  // well.
  std::uniform_int_distribution<int> exponent(-345, 330);
  std::uniform_int_distribution<int> coin(0, 1);
  for (int round = 0; round < 20000; ++round) {
    const int count = digitCount(random);
    // The remainder keeps the first digit within 1 to 9, so the text has as many significant
    // digits as count says, apart from zeros at its end.
    std::string digits(1, static_cast<char>('1' + digit(random) % 9));
    while (static_cast<int>(digits.size()) < count)
      digits.push_back(static_cast<char>('0' + digit(random)));
    std::string text = coin(random) ? "-" : "";
    text += std::string(static_cast<std::size_t>(leadingZeros(random)), '0');
    // Both ends are allowed, which gives forms such as ".123" and "123." too.
    const std::size_t pointAt =
        std::uniform_int_distribution<std::size_t>(0, digits.size())(random);
    text += digits.substr(0, pointAt) + "." + digits.substr(pointAt);
    if (coin(random)) text += "E" + std::to_string(exponent(random));
    expectAgreesWithStrtod(text);
  }
}

// 16777219 lies midway between the floats 16777218 and 16777220 and goes up, while 16777217 goes
// down, so ties are neither always raised nor always cut.
TEST(ToSingle, RoundsToNearestFloat) {
  const struct {
    double value;
    float expected;
  } cases[] = {
      {0.1, 0.1f},
      {16777217.0, 16777216.0f},  // a tie goes to the even neighbour
      {16777219.0, 16777220.0f},
      {-2.5, -2.5f},
      {1e-50, 0.0f},
      {static_cast<double>(FLT_MAX), FLT_MAX},
      {0x1.fffffefffffffp127, FLT_MAX},  // just below the halfway point
      {-0x1.fffffefffffffp127, -FLT_MAX},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(toSingle(value), expected);
  }
}

TEST(ToSingle, StopsWithOverflowBeyondSinglePrecision) {
  // The first two values are exactly halfway between FLT_MAX and 2 to the power 128. The tie would
  // go to the power of two, which is out of range, so the halfway point itself already overflows.
  const double tooLarge[] = {0x1.ffffffp127, -0x1.ffffffp127, 1e39, -1e39, DBL_MAX, INFINITY};
  for (double value : tooLarge) {
    SCOPED_TRACE(value);
    EXPECT_EQ(stopNumberOf([&] { toSingle(value); }), kOverflow);
  }
}

TEST(NumberValue, ConvertsThenRounds) {
  EXPECT_EQ(numberValue("15th"), 15.0f);
  EXPECT_EQ(numberValue("0.1"), 0.1f);
  EXPECT_EQ(numberValue("3.4E38"), 3.4e38f);
  // 1E39 fits a double, so this stop comes from the rounding step; the mismatch below comes from
  // the parsing step.
  EXPECT_EQ(stopNumberOf([] { numberValue("1E39"); }), kOverflow);
  EXPECT_EQ(stopNumberOf([] { numberValue("1.5%"); }), kTypeMismatch);
}

// Plain form is used while seven places are enough: .0000001 stays plain, but 0.01234567 would
// need eight decimals and becomes 1.234567E-02. Likewise 9999999 is plain and 10000000 is not.
// Negative zero shows the blank sign place.
TEST(FormatNumber, GivesSignPlaceAndSevenDigits) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {5, " 5"},
      {12, " 12"},
      {-3, "-3"},
      {0, " 0"},
      {-0.0f, " 0"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {100, " 100"},
      {1.5f, " 1.5"},
      {123.456f, " 123.456"},
      {0.001f, " .001"},
      {0.1f, " .1"},
      {1234567, " 1234567"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {15000000, " 1.5E+07"},
      {1e8f, " 1E+08"},
      {-1e8f, "-1E+08"},
      {1e-8f, " 1E-08"},
      {1e-7f, " .0000001"},
      {0.1234567f, " .1234567"},
      {0.01234567f, " 1.234567E-02"},
      {1.5e-7f, " 1.5E-07"},
      // halves go up, unlike round-half-even
      {12345665.0f, " 1.234567E+07"},
      {1234566.5f, " 1234567"},
      {0.5f + 0x1p-24f, " .5000001"},
      // rounding carries into a new leading digit
      {19999998.0f, " 2E+07"},
      {FLT_MAX, " 3.402823E+38"},
      {FLT_MIN, " 1.175494E-38"},
      {FLT_TRUE_MIN, " 1.401298E-45"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(formatNumber(value), text);
  }
}

// The digits that carry the value, without placement zeros on either side.
std::size_t significantDigitCount(const Text& text) {
  // The exponent is cut off first so its digits do not count. " .0000001" leaves 0000001, whose
  // only nonzero digit gives 1; " 1.234567E-02" gives 7.
  std::string digits;
  for (char c : text.substr(0, text.find('E')))
    if (c >= '0' && c <= '9') digits.push_back(c);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  return digits.find_last_not_of('0') - first + 1;
}

// The value must not be zero, since the logarithm would be infinite and its cast to int undefined.
// The small addition keeps an exact power of ten from falling into the decade below when log10
// comes out slightly low.
int leadingPowerOf(double value) {
  return static_cast<int>(std::floor(std::log10(std::fabs(value)) + 1e-12));
}

TEST(FormatNumber, ShowsTheNearestSevenDigits) {
  std::mt19937 random(1993);
  // Drawing raw bit patterns spreads the floats over all magnitudes, subnormals included. It also
  // yields infinities and NaNs, which are skipped below together with zero.
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int round = 0; round < 20000; ++round) {
    const std::uint32_t pattern = bits(random);
    float value = 0;
    std::memcpy(&value, &pattern, sizeof value);
    if (!std::isfinite(value) || value == 0) continue;
    const Text text = formatNumber(value);
    SCOPED_TRACE(text);
    ASSERT_TRUE(text[0] == ' ' || text[0] == '-');
    ASSERT_NE(text.back(), ' ');
    EXPECT_LE(significantDigitCount(text), 7u);
    // The shown decimal lies within half a unit of the value's seventh digit.
    const double shown = textToNumber(text);
    const int power = leadingPowerOf(value);
    // The seventh digit has the weight 10^(power - 6): for 123.456 the power is 2, the unit 0.0001
    // and the bound 0.00005. The last factor allows for rounding errors in this calculation
    // itself.
    const double halfUnit = 0.5 * std::pow(10.0, power - 6) * (1 + 1e-9);
    EXPECT_LE(std::fabs(shown - static_cast<double>(value)), halfUnit);
    // Read back, it shows the same text while it stays in the value's decade;
    // just below a power of ten, and below the normal range, a float holds
    // fewer than seven digits.
    const float readBack = toSingle(shown);
    // The size check must come first, as it keeps a zero away from leadingPowerOf.
    if (std::fabs(readBack) >= FLT_MIN && leadingPowerOf(readBack) == power) {
      EXPECT_EQ(formatNumber(readBack), text);
    }
  }
}

TEST(FormatNumber, WholeNumbersOfSevenDigitsReadBackExactly) {
  std::mt19937 random(517);
  // These stay below 16777216, up to which a float holds every whole number exactly, so the casts
  // lose nothing and equality can be demanded.
  std::uniform_int_distribution<int> whole(-9999999, 9999999);
  for (int round = 0; round < 2000; ++round) {
    const int number = whole(random);
    const Text text = formatNumber(static_cast<float>(number));
    EXPECT_EQ(text, (number < 0 ? "" : " ") + std::to_string(number));
    EXPECT_EQ(numberValue(text), static_cast<float>(number)) << text;
  }
}

// Neither value has digits to show, and NaN stops with the same error as infinity.
TEST(FormatNumber, RefusesValuesWithoutDigits) {
  EXPECT_EQ(stopNumberOf([] { formatNumber(INFINITY); }), kOverflow);
  EXPECT_EQ(stopNumberOf([] { formatNumber(NAN); }), kOverflow);
}

}  // namespace
}  // namespace tallimer
