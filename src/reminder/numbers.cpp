#include "reminder/numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "system/stop.h"

namespace tallimer {
namespace {

// Only the leading digits give the value; later ones only scale it.
constexpr std::size_t kSignificantDigitLimit = 18;
// How far a decimal number is looked at, counted after the skipped start.
constexpr std::size_t kDecimalLookLimit = 255;
// Exponent digits beyond this cannot change the outcome (overflow or zero).
constexpr long kExponentCeiling = 100000;
// A decimal power past these bounds is certainly out of double range.
constexpr long kPowerAboveRange = 400;
constexpr long kPowerBelowRange = -400;

bool isSkippedAtStart(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
bool isIgnoredInDecimal(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isExponentLetter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// What was read of a number, before its type mark is judged.
struct ReadNumber {
  double value = 0.0;
  bool whole = false;     // at least one digit, no point, no exponent letter
  bool tooLarge = false;  // beyond the range the form allows
  std::size_t end = 0;    // where a type mark would stand
};

// A type mark right after the number either changes nothing or demands a whole
// number in a range; the caller stops with "Overflow" only after this passes.
void checkTypeMark(std::string_view text, const ReadNumber& number) {
  if (number.end >= text.size()) return;
  const char mark = text[number.end];
  double lowest = 0.0;
  double highest = 0.0;
  if (mark == '%') {
    lowest = std::numeric_limits<std::int16_t>::min();
    highest = std::numeric_limits<std::int16_t>::max();
  } else if (mark == '&') {
    lowest = std::numeric_limits<std::int32_t>::min();
    highest = std::numeric_limits<std::int32_t>::max();
  } else {
    return;
  }
  const bool fits =
      number.whole && !number.tooLarge && number.value >= lowest && number.value <= highest;
  if (!fits) stopWithError(kTypeMismatch);
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// The "&H" and "&O" forms: a whole number, no blanks skipped.
ReadNumber readBasedNumber(std::string_view text, std::size_t pos) {
  ++pos;  // the "&"
  unsigned base = 8;
  if (pos < text.size() && (text[pos] == 'H' || text[pos] == 'h')) {
    base = 16;
    ++pos;
  } else if (pos < text.size() && (text[pos] == 'O' || text[pos] == 'o')) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
  std::uint64_t magnitude = 0;
  bool sawDigit = false;
  ReadNumber number;
  for (; pos < text.size(); ++pos) {
    const int digit = digitValue(text[pos]);
    if (digit >= static_cast<int>(base)) break;
    sawDigit = true;
    // Once too large, the digits are only read past, so the accumulator never overflows.
    if (!number.tooLarge) magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > kLargest) number.tooLarge = true;
  }
  double value = static_cast<double>(magnitude);
  // Up to FFFF the digits are a 16-bit pattern: FFFF is -1, 8000 is -32768.
  if (magnitude >= 0x8000 && magnitude <= 0xFFFF) value -= 65536.0;
  if (negative) value = -value;
  number.value = value;
  number.whole = sawDigit;
  number.end = pos;
  return number;
}

// The digits of a decimal number as they are gathered: value = digits * 10^scale.
struct DecimalDigits {
  std::string digits;  // significant digits only, at most the limit
  long scale = 0;

  void addBeforePoint(char c) {
    if (digits.empty() && c == '0') return;
    if (digits.size() < kSignificantDigitLimit) {
      digits.push_back(c);
    } else {
      ++scale;
    }
  }
  void addAfterPoint(char c) {
    if (digits.empty() && c == '0') {
      --scale;
      return;
    }
    if (digits.size() < kSignificantDigitLimit) {
      digits.push_back(c);
      --scale;
    }
  }
};

// The correctly rounded double of digits * 10^power; tooLarge beyond double range.
void convertDigits(const DecimalDigits& gathered, long exponent, bool negative,
                   ReadNumber& number) {
  if (gathered.digits.empty()) return;
  const long power = gathered.scale + exponent;
  const long leadingPower = power + static_cast<long>(gathered.digits.size()) - 1;
  if (leadingPower > kPowerAboveRange) {
    number.tooLarge = true;
    return;
  }
  if (leadingPower < kPowerBelowRange) return;
  // A whole number of up to 15 digits is exact in a double: most of a list's
  // numbers (its days and flags' months) need no decimal conversion.
  constexpr std::size_t kExactDigits = 15;
  if (power == 0 && gathered.digits.size() <= kExactDigits) {
    std::uint64_t whole = 0;
    for (char digit : gathered.digits) whole = whole * 10 + static_cast<unsigned>(digit - '0');
    const double value = static_cast<double>(whole);
    number.value = negative ? -value : value;
    return;
  }
  const std::string normalised = gathered.digits + "e" + std::to_string(power);
  // strtod rounds correctly, as from_chars does; unlike from_chars it needs no
  // maths library, which would cost every run a third of a millisecond to map.
  errno = 0;
  const double value = std::strtod(normalised.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) {
    number.tooLarge = true;
    return;
  }
  // Below the range strtod gives the nearest tiny value or 0, as wanted.
  number.value = negative ? -value : value;
}

// Reads "digits", at most one point, and "E"/"D" with an optional signed
// exponent, ignoring blanks, tabs and line ends anywhere inside.
class DecimalReader {
 public:
  DecimalReader(std::string_view text, std::size_t start)
      : text_(text.substr(0, std::min(text.size(), start + kDecimalLookLimit))), pos_(start) {}

  ReadNumber read() {
    const bool negative = takeSign();
    DecimalDigits gathered;
    bool sawDigit = false;
    bool sawPoint = false;
    for (char c = peek(); c != '\0'; c = peek()) {
      if (isDecimalDigit(c)) {
        sawDigit = true;
        if (sawPoint) {
          gathered.addAfterPoint(c);
        } else {
          gathered.addBeforePoint(c);
        }
      } else if (c == '.' && !sawPoint) {
        sawPoint = true;
      } else {
        break;
      }
      ++pos_;
    }
    bool sawExponent = false;
    long exponent = 0;
    if (isExponentLetter(peek())) {
      sawExponent = true;
      ++pos_;
      exponent = readExponent();
    }
    ReadNumber number;
    convertDigits(gathered, exponent, negative, number);
    number.whole = sawDigit && !sawPoint && !sawExponent;
    peek();  // a type mark may stand after blanks
    number.end = pos_;
    return number;
  }

 private:
  // The next character that counts, or '\0' at the end of what is looked at.
  char peek() {
    while (pos_ < text_.size() && isIgnoredInDecimal(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  bool takeSign() {
    const char c = peek();
    if (c != '+' && c != '-') return false;
    ++pos_;
    return c == '-';
  }

  long readExponent() {
    const bool negative = takeSign();
    long exponent = 0;
    for (char c = peek(); isDecimalDigit(c); c = peek()) {
      exponent = std::min(kExponentCeiling, exponent * 10 + (c - '0'));
      ++pos_;
    }
    return negative ? -exponent : exponent;
  }

  std::string_view text_;
  std::size_t pos_;
};

// Below this magnitude a double rounds to a float; at it and above, to infinity
// (FLT_MAX plus half its last place, a tie that rounds to the even infinity).
constexpr double kSingleOverflowThreshold = 0x1.ffffffp127;

// A text of up to 15 decimal digits and nothing else (a due day, the month)
// is a whole number that a double holds exactly; -1 for any other text.
double plainDigitsValue(std::string_view text) {
  constexpr std::size_t kExactDigits = 15;
  if (text.empty() || text.size() > kExactDigits) return -1.0;
  std::uint64_t whole = 0;
  for (const char c : text) {
    if (!isDecimalDigit(c)) return -1.0;
    whole = whole * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<double>(whole);
}

}  // namespace

double textToNumber(std::string_view text) {
  // Most of a list's numbers take the short way; it gives what the full
  // reading below gives them.
  if (const double plain = plainDigitsValue(text); plain >= 0.0) return plain;
  std::size_t start = 0;
  while (start < text.size() && isSkippedAtStart(text[start])) ++start;
  const bool based = start < text.size() && text[start] == '&';
  const ReadNumber number =
      based ? readBasedNumber(text, start) : DecimalReader(text, start).read();
  const std::string_view looked =
      based ? text : text.substr(0, std::min(text.size(), start + kDecimalLookLimit));
  checkTypeMark(looked, number);
  if (number.tooLarge) stopWithError(kOverflow);
  // A negative zero would print with a minus sign; there is only one zero here.
  return number.value == 0.0 ? 0.0 : number.value;
}

float toSingle(double value) {
  if (!(std::fabs(value) < kSingleOverflowThreshold)) stopWithError(kOverflow);
  return static_cast<float>(value);
}

float numberValue(std::string_view text) {
  return toSingle(textToNumber(text));
}

namespace {

constexpr int kShownDigits = 7;
constexpr int kPlainPowerLimit = 7;
// A float's exact decimal expansion has at most 112 significant digits.
constexpr int kExactPrecision = 150;

// The value rounded to the shown digits: digits * 10^power, no trailing zeros.
struct ShownDigits {
  std::string digits;
  int power = 0;
};

// Rounds the exact expansion of a positive float, halves up.
ShownDigits roundForShowing(float magnitude) {
  // A whole number of up to seven digits (every month) is its own exact
  // expansion: no rounding, and no long conversion on the save's path.
  if (magnitude < 1e7F && magnitude == static_cast<float>(static_cast<int>(magnitude))) {
    std::string digits = std::to_string(static_cast<int>(magnitude));
    int power = 0;
    while (digits.size() > 1 && digits.back() == '0') {
      digits.pop_back();
      ++power;
    }
    return ShownDigits{digits, power};
  }
  std::array<char, kExactPrecision + 32> buffer{};
  // printf's digits are exact at this precision, and, unlike to_chars with a
  // precision, it needs no maths library (see convertDigits).
  const int length = std::snprintf(buffer.data(), buffer.size(), "%.*e", kExactPrecision,
                                   static_cast<double>(magnitude));
  const std::string_view exact(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t exponentAt = exact.find('e');
  int leadingPower = 0;
  std::from_chars(exact.data() + exponentAt + 1 + (exact[exponentAt + 1] == '+' ? 1 : 0),
                  exact.data() + exact.size(), leadingPower);
  std::string all;
  for (char c : exact.substr(0, exponentAt))
    if (c != '.') all.push_back(c);

  std::string kept = all.substr(0, kShownDigits);
  if (all[kShownDigits] >= '5') {
    int i = kShownDigits - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++leadingPower;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  const int count = static_cast<int>(kept.size());
  return ShownDigits{kept, leadingPower - (count - 1)};
}

Text plainForm(const ShownDigits& shown) {
  const int count = static_cast<int>(shown.digits.size());
  const int wholeDigits = count + shown.power;
  if (shown.power >= 0) return shown.digits + Text(static_cast<std::size_t>(shown.power), '0');
  if (wholeDigits <= 0)
    return "." + Text(static_cast<std::size_t>(-wholeDigits), '0') + shown.digits;
  const auto split = static_cast<std::size_t>(wholeDigits);
  return shown.digits.substr(0, split) + "." + shown.digits.substr(split);
}

Text exponentForm(const ShownDigits& shown) {
  const int count = static_cast<int>(shown.digits.size());
  Text out(1, shown.digits[0]);
  if (count > 1) out += "." + shown.digits.substr(1);
  const int leadingPower = shown.power + count - 1;
  out += leadingPower < 0 ? "E-" : "E+";
  const int size = leadingPower < 0 ? -leadingPower : leadingPower;
  if (size < 10) out += '0';
  out += std::to_string(size);
  return out;
}

}  // namespace

Text formatNumber(float value) {
  // toSingle never yields these; a value with no digits is too large to show.
  if (!std::isfinite(value)) stopWithError(kOverflow);
  const Text sign = value < 0 ? "-" : " ";
  if (value == 0) return sign + "0";
  const ShownDigits shown = roundForShowing(std::fabs(value));
  const int count = static_cast<int>(shown.digits.size());
  const bool plain = shown.power >= -kPlainPowerLimit && shown.power <= kPlainPowerLimit &&
                     count + shown.power <= kShownDigits;
  return sign + (plain ? plainForm(shown) : exponentForm(shown));
}

}  // namespace tallimer
