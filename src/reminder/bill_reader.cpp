#include "reminder/bill_reader.h"

#include <algorithm>

#include "reminder/call_sites.h"
#include "reminder/numbers.h"
#include "system/stop.h"

namespace tallimer {
namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = '\x1A';

bool isLineEnd(int byte) {
  return byte == kCarriageReturn || byte == kLineFeed;
}

}  // namespace

BillReader::BillReader(std::string_view bytes)
    : bytes_(bytes), end_(std::min(bytes.find(kEndOfData), bytes.size())) {}

int BillReader::peek() const {
  return atEndOfData() ? -1 : static_cast<unsigned char>(bytes_[position_]);
}

Text BillReader::readTextField() {
  return fieldValue(collectRawField(FieldKind::kText));
}

float BillReader::readNumberField() {
  return numberValue(collectRawField(FieldKind::kNumber));
}

Text BillReader::collectRawField(FieldKind kind) {
  skipBlanks();
  if (atEndOfData()) stopWithError(kInputPastEndOfFile);
  Text raw;
  if (kind == FieldKind::kText && peek() == kQuote) {
    collectQuoted(raw);
  } else {
    collectUnquoted(raw, kind);
  }
  return raw;
}

void BillReader::collectQuoted(Text& raw) {
  raw += kQuote;
  ++position_;
  while (!atEndOfData() && peek() != kQuote) {
    const char byte = bytes_[position_++];
    // The opening quote does not count against the text limit.
    if (byte != '\0') keep(raw, byte, kMaxTextLength + 1);
  }
  if (!atEndOfData()) ++position_;  // the closing quote
  closingStep();
}

void BillReader::collectUnquoted(Text& raw, FieldKind kind) {
  while (!atEndOfData()) {
    const char byte = bytes_[position_++];
    if (byte == ',') return;
    // A lone line feed ends a line as a carriage return does: files typed on
    // Linux then read as their author meant.
    if (isLineEnd(byte)) {
      afterLineEnd(byte);
      return;
    }
    if (byte == kBlank && kind == FieldKind::kNumber) {
      closingStep();
      return;
    }
    if (byte != '\0') keep(raw, byte, kMaxTextLength);
  }
}

void BillReader::skipBlanks() {
  while (peek() == kBlank) ++position_;
}

// CR LF and LF CR are each one line end.
void BillReader::afterLineEnd(char ending) {
  const char partner = ending == kCarriageReturn ? kLineFeed : kCarriageReturn;
  if (peek() == partner) ++position_;
}

void BillReader::closingStep() {
  skipBlanks();
  const int next = peek();
  if (next == ',') {
    ++position_;
  } else if (isLineEnd(next)) {
    ++position_;
    afterLineEnd(static_cast<char>(next));
  }
}

void BillReader::keep(Text& raw, char byte, std::size_t limit) {
  if (raw.size() >= limit) stopWithError(kOutOfStringSpace);
  raw += byte;
}

Text fieldValue(std::string_view raw) {
  const auto start = raw.find_first_not_of(" \t");
  if (start == std::string_view::npos) return Text();
  const std::string_view rest = raw.substr(start);
  if (rest.front() == kQuote) {
    const std::string_view inside = rest.substr(1);
    return Text(inside.substr(0, inside.find(kQuote)));
  }
  return Text(rest.substr(0, rest.find_last_not_of(kBlank) + 1));
}

void readBillTable(std::string_view bytes, BillTable& table) {
  BillReader reader(bytes);
  table.storedMonth = atPosition(site::kLoadMonth, [&] { return reader.readNumberField(); });
  int index = 0;
  while (!reader.atEndOfData()) {
    // The table has no place for another entry: stop before reading into it.
    if (index >= kBillPlaces)
      atPosition(site::kLoadName, [] { stopWithError(kSubscriptOutOfRange); });
    BillEntry& entry = table.entries[index];
    entry.name = atPosition(site::kLoadName, [&] { return reader.readTextField(); });
    if (reader.atEndOfData()) break;
    entry.dueDayText = atPosition(site::kLoadDueDay, [&] { return reader.readTextField(); });
    if (reader.atEndOfData()) break;
    entry.paidFlag = atPosition(site::kLoadPaidFlag, [&] { return reader.readTextField(); });
    if (reader.atEndOfData()) break;
    ++index;
  }
  table.lastIndex = static_cast<float>(index);
}

}  // namespace tallimer
