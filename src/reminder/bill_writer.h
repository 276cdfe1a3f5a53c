#pragma once
// The canonical form of bills.txt: the month line, then one line for each
// field of each entry, every line ended by CR LF.

#include <string_view>

#include "reminder/bill_table.h"
#include "text/text.h"

namespace tallimer {

// Whether the reading gives `text` back when it stands unquoted on a line of its own.
bool readsBackUnquoted(std::string_view text);

// Appends the text and CR LF; a text that would not read back is put in double quotes.
void writeTextLine(Text& out, std::string_view text);

// Appends formatNumber of the value, one blank and CR LF.
void writeNumberLine(Text& out, float value);

// The whole content that the save writes for `table`.
Text billListBytes(const BillTable& table);

}  // namespace tallimer
