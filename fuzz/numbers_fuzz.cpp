// Any text either converts or stops with one of the conversion errors. A value
// that converts is shown with at most seven digits, within half a unit of its
// seventh digit; the text reads back to the value itself when the value's
// decimal expansion fits in seven digits, and otherwise to a value that shows
// the same text, checked where that value is a normal float of the same power
// of ten: a power of ten can read back below itself (1E+28 as 9.99999944E+27).

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reminder/numbers.h"
#include "system/stop.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isConversionError(tallimer::ErrorNumber number) {
  return number == tallimer::kTypeMismatch || number == tallimer::kOverflow;
}

// False when the text stops with a conversion error; any other stop is a fault.
bool convert(std::string_view text, float& value) {
  try {
    value = tallimer::numberValue(text);
    return true;
  } catch (const tallimer::ProgramStop& stop) {
    require(isConversionError(stop.currentError));
    return false;
  }
}

int leadingPowerOf(double value) {
  return static_cast<int>(std::floor(std::log10(std::fabs(value)) + 1e-12));
}

// Whether seven significant digits hold the value exactly, judged by the C library.
bool fitsSevenDigits(float value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.6e", static_cast<double>(value));
  return std::strtod(digits, nullptr) == static_cast<double>(value);
}

std::size_t significantDigitCount(const tallimer::Text& text) {
  std::size_t first = std::string_view::npos;
  std::size_t last = 0;
  std::size_t position = 0;
  for (char c : text.substr(0, text.find('E'))) {
    if (c < '0' || c > '9') continue;
    if (c != '0') {
      if (first == std::string_view::npos) first = position;
      last = position;
    }
    ++position;
  }
  return first == std::string_view::npos ? 1 : last - first + 1;
}

void checkShownText(float value) {
  const tallimer::Text shown = tallimer::formatNumber(value);
  require(!shown.empty() && shown[0] == (value < 0 ? '-' : ' '));
  require(shown.back() != ' ');
  require(significantDigitCount(shown) <= 7);

  float readBack = 0;
  require(convert(shown, readBack));
  if (fitsSevenDigits(value)) require(readBack == value);
  if (value == 0) return;

  const int power = leadingPowerOf(value);
  const double halfUnit = 0.5 * std::pow(10.0, power - 6) * (1 + 1e-9);
  require(std::fabs(tallimer::textToNumber(shown) - static_cast<double>(value)) <= halfUnit);
  if (std::fabs(readBack) >= FLT_MIN && leadingPowerOf(readBack) == power) {
    require(tallimer::formatNumber(readBack) == shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  float value = 0;
  if (convert(text, value)) {
    require(std::isfinite(value));
    checkShownText(value);
  }
  return 0;
}
