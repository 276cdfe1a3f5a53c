#pragma once
// The PC's character set (code page 437): what each byte looks like on the
// display, and which byte a typed character stands for.

#include <cstdint>

namespace tallimer {

// The Unicode character the PC display shows for `code`.
char32_t cp437ToUnicode(std::uint8_t code);

// The code 128 to 255 whose glyph is `character`, or -1 when it has none.
int cp437FromUnicode(char32_t character);

}  // namespace tallimer
