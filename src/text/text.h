#pragma once
// Texts: 8-bit character codes with a length, with value semantics.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallimer {

using Text = std::string;

// The general limit on the length of a text.
inline constexpr std::size_t kMaxTextLength = 32767;

// The piece from position `start` (1-based), `count` long, cut short at the end.
// A start below 1 or a count below 0 stops with "Illegal function call".
Text midText(std::string_view text, std::int16_t start, std::int16_t count);

// The first `count` characters; a count below 0 stops with "Illegal function call".
Text leftText(std::string_view text, std::int16_t count);

// A copy with "a" to "z" made "A" to "Z"; every other code unchanged.
Text upperText(std::string_view text);

// The upper-case copy for names shown to the user: every valid UTF-8 letter takes
// its simple Unicode upper-case form, which may be shorter or longer ("\u0131"
// becomes "I"); bytes that are not valid UTF-8 change as in upperText. The case
// mapping is C.UTF-8's, whatever the user's locale. A combining mark or another
// character that joins the one before it stays as it is.
Text upperUnicodeText(std::string_view text);

// Negative, zero or positive, comparing the codes as unsigned bytes; a text
// that is the beginning of the other is the smaller.
int compareText(std::string_view a, std::string_view b);

}  // namespace tallimer
