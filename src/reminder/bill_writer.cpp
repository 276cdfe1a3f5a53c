#include "reminder/bill_writer.h"

#include <algorithm>

#include "reminder/call_sites.h"
#include "reminder/numbers.h"
#include "system/stop.h"

namespace tallimer {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

bool readsBackUnquoted(std::string_view text) {
  // Not find_first_of, which makes a library call for every byte of the text.
  const bool endsAField = std::any_of(text.begin(), text.end(),
                                      [](char c) { return c == ',' || c == '\r' || c == '\n'; });
  if (endsAField) return false;
  if (text.empty()) return true;
  const char first = text.front();
  return first != ' ' && first != '\t' && first != '"' && text.back() != ' ';
}

void writeTextLine(Text& out, std::string_view text) {
  // Only a quoted field keeps commas, line ends and outer blanks. A text that
  // also holds a double quote cannot come from a load and has no form that
  // reads back; it is written as it stands.
  const bool quote = !readsBackUnquoted(text) && text.find('"') == std::string_view::npos;
  if (quote) out += '"';
  out += text;
  if (quote) out += '"';
  out += kLineEnd;
}

void writeNumberLine(Text& out, float value) {
  out += formatNumber(value);
  out += ' ';
  out += kLineEnd;
}

Text billListBytes(const BillTable& table) {
  // Building the list is the save's writing of its entries.
  const ScopedPosition at(site::kSaveEntry);
  // A table that claims entries it does not have is refused, not read past.
  // The stored value is judged before it becomes an index: converting a float
  // beyond the range of int (or a NaN) is undefined.
  if (!(table.lastIndex > -1.0F && table.lastIndex < static_cast<float>(kBillPlaces))) {
    stopWithError(kSubscriptOutOfRange);
  }
  const int lastIndex = table.lastUsedIndex();
  Text out;
  // Room for every field with its line end and quotes, so that the text grows once.
  std::size_t size = 32;
  for (int i = 0; i <= lastIndex; ++i) {
    const BillEntry& entry = table.entries[i];
    size += entry.name.size() + entry.dueDayText.size() + entry.paidFlag.size() + 3 * 4;
  }
  out.reserve(size);
  writeNumberLine(out, table.storedMonth);
  for (int i = 0; i <= lastIndex; ++i) {
    const BillEntry& entry = table.entries[i];
    writeTextLine(out, entry.name);
    writeTextLine(out, entry.dueDayText);
    writeTextLine(out, entry.paidFlag);
  }
  return out;
}

}  // namespace tallimer
