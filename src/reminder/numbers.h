#pragma once
// Numbers as the reminder logic holds them: texts converted by the one rule of
// textToNumber, values held in single precision, and their text form.

#include <string_view>

#include "text/text.h"

namespace tallimer {

// The number at the start of `text`; 0 when there is none. Stops with
// "Type mismatch" for a failed type mark and "Overflow" beyond double precision.
double textToNumber(std::string_view text);

// Rounds to the nearest single-precision value; "Overflow" beyond its range.
float toSingle(double value);

// textToNumber, then toSingle: the number value of a text.
float numberValue(std::string_view text);

// " 5", "-3", " .5", " 1E+08": sign place, then up to 7 significant digits.
Text formatNumber(float value);

}  // namespace tallimer
