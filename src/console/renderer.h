#pragma once
// Turns screens into the bytes a terminal needs, with a small fixed set of
// ECMA-48 / VT100 sequences. Pure: tested as strings.

#include <string>

#include "console/screen.h"

namespace tallimer {

// How blank cells get their colours. kErased: erases (ED, EL, the rows a scroll
// brings in) make them, for a terminal that fills erased cells with the current
// background colour. kPainted: every blank cell is written as a blank; erases
// only clear what the terminal shows.
enum class Blanks { kErased, kPainted };

// Bytes that bring a terminal that shows `last` to show `next`, the cursor
// hidden and placed at next's cursor. With `last` null the terminal's contents
// are unknown: the bytes take it over (colours, scroll region of rows 1 to R-1,
// hidden cursor), erase it and draw every cell that is not blank (every cell
// when blanks are painted).
std::string renderFrame(const Screen* last, const Screen& next, Blanks blanks = Blanks::kErased);

// Bytes that hand the terminal back: scroll region and colours reset, cursor
// at the screen's cursor and visible, and from there on (below the cursor's row
// at a pending wrap) the screen erased in the terminal's own colours. What was
// printed above stays.
std::string renderHandBack(const Screen& screen);

// The same without knowing the cursor (for a signal handler): the cursor stays
// where it is, and the erase starts there.
std::string handBackInPlace();

// The same from where the terminal's cursor rests after a printed line (see
// Screen::restRow): first to column 1 of the row below, the model's cursor.
std::string handBackFromRest();

// The screen's rows from row 1 to the last that holds text or the cursor's text,
// trailing blanks cut, each ended by CR LF: plain characters for a terminal that
// has not been taken over, with nothing in them that a terminal could act on.
std::string renderPlainRows(const Screen& screen);

}  // namespace tallimer
