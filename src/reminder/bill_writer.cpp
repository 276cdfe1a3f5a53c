#include "reminder/bill_writer.h"

#include <algorithm>
#include <array>

#include "reminder/call_sites.h"
#include "reminder/numbers.h"
#include "system/stop.h"

namespace tallimer {
namespace {

// What a byte is to a text on a line of its own: one that ends the field
// unless it is quoted, or a double quote. A table, as the save looks at every
// byte of the list.
constexpr unsigned char kEndsAField = 1;
constexpr unsigned char kQuoteMark = 2;
constexpr std::array<unsigned char, 256> kByteKinds = [] {
  std::array<unsigned char, 256> kinds{};
  kinds[','] = kinds['\r'] = kinds['\n'] = kEndsAField;
  kinds['"'] = kQuoteMark;
  return kinds;
}();

bool readsBackUnquoted(std::string_view text, unsigned char kinds) {
  if ((kinds & kEndsAField) != 0) return false;
  if (text.empty()) return true;
  const char first = text.front();
  return first != ' ' && first != '\t' && first != '"' && text.back() != ' ';
}

// The most a text's line takes: the text, two quotes and the line end.
std::size_t lineRoom(std::string_view text) {
  return text.size() + 4;
}

// Puts the text's line at `at`, which has lineRoom(text) bytes; gives its end.
char* putTextLine(char* at, std::string_view text) {
  // The bytes are copied as they are looked at: one pass over the text.
  unsigned char kinds = 0;
  char* end = at;
  for (const char c : text) {
    kinds |= kByteKinds[static_cast<unsigned char>(c)];
    *end++ = c;
  }
  // Only a quoted field keeps commas, line ends and outer blanks. A text that
  // also holds a double quote cannot come from a load and has no form that
  // reads back; it is written as it stands.
  if (!readsBackUnquoted(text, kinds) && (kinds & kQuoteMark) == 0) {
    // Seldom: the text moves over for its opening quote.
    std::copy_backward(at, end, end + 1);
    *at = '"';
    ++end;
    *end++ = '"';
  }
  *end++ = '\r';
  *end++ = '\n';
  return end;
}

}  // namespace

bool readsBackUnquoted(std::string_view text) {
  unsigned char kinds = 0;
  for (const char c : text) kinds |= kByteKinds[static_cast<unsigned char>(c)];
  return readsBackUnquoted(text, kinds);
}

void writeTextLine(Text& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + lineRoom(text));
  out.resize(static_cast<std::size_t>(putTextLine(out.data() + start, text) - out.data()));
}

void writeNumberLine(Text& out, float value) {
  out += formatNumber(value);
  out += " \r\n";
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
  // Room for every field with its quotes and line end, so that the text grows
  // once; the lines are put straight into it.
  std::size_t room = 0;
  for (int i = 0; i <= lastIndex; ++i) {
    const BillEntry& entry = table.entries[i];
    room += lineRoom(entry.name) + lineRoom(entry.dueDayText) + lineRoom(entry.paidFlag);
  }
  Text out;
  out.reserve(32 + room);
  writeNumberLine(out, table.storedMonth);
  const std::size_t start = out.size();
  out.resize(start + room);
  char* end = out.data() + start;
  for (int i = 0; i <= lastIndex; ++i) {
    const BillEntry& entry = table.entries[i];
    end = putTextLine(end, entry.name);
    end = putTextLine(end, entry.dueDayText);
    end = putTextLine(end, entry.paidFlag);
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace tallimer
