#pragma once
// A text as the display shows it: each valid UTF-8 sequence is one character,
// U+FFFD where the display has no place for it; every other byte is one
// character, a control code of the control table or the PC glyph of that code.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tallimer {

struct DisplayChar {
  char32_t glyph = U' ';     // what the cell shows; unused for a control code
  std::uint8_t control = 0;  // 7, 9, 10, 11, 12, 13 or 28 to 31; 0 for a glyph
  friend bool operator==(const DisplayChar&, const DisplayChar&) = default;
};

// True for the codes the control table gives an effect on the display.
bool isDisplayControl(std::uint8_t code);

// The columns a terminal gives `character`: 1; 2 for a wide one (an ideograph,
// most emoji); 0 for one that joins the character before it (a combining mark,
// a joiner, a variation selector); -1 for one that has no place on the display
// (a control, a bidirectional control, a noncharacter, a surrogate, one the C
// library's Unicode does not assign, anything beyond ASCII without C.UTF-8).
// The widths are the C library's (see unicode_locale.h), not tables of ours.
int displayColumns(char32_t character);

// displayColumns(character) == 1.
bool isOneColumnPrintable(char32_t character);

std::vector<DisplayChar> toDisplayChars(std::string_view bytes);

}  // namespace tallimer
