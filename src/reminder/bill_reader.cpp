#include "reminder/bill_reader.h"

#include <algorithm>
#include <array>

#include "reminder/call_sites.h"
#include "reminder/numbers.h"
#include "system/end_of_data.h"
#include "system/stop.h"

namespace tallimer {
namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineEnd(int byte) {
  return byte == kCarriageReturn || byte == kLineFeed;
}

// The bytes that end a run of plain bytes in an unquoted field: a table, as
// the test runs once for every byte of the list.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::string_view bytes) {
  ByteSet set{};
  for (char byte : bytes) set[static_cast<unsigned char>(byte)] = true;
  return set;
}

constexpr ByteSet kTextRunEnds = byteSet(std::string_view(",\r\n\0", 4));
constexpr ByteSet kNumberRunEnds = byteSet(std::string_view(",\r\n\0 ", 5));

// The field's value within its raw bytes: after leading blanks and tabs,
// either the quoted part or the rest without its trailing blanks.
inline std::string_view trimmedView(std::string_view raw) {
  const char* start = raw.data();
  const char* end = start + raw.size();
  while (start < end && (*start == kBlank || *start == '\t')) ++start;
  if (start == end) return {};
  if (*start == kQuote) {
    ++start;
    const char* close = std::find(start, end, kQuote);
    return {start, static_cast<std::size_t>(close - start)};
  }
  // The byte at `start` is no blank, so the end stops after it.
  while (end[-1] == kBlank) --end;
  return {start, static_cast<std::size_t>(end - start)};
}

}  // namespace

BillReader::BillReader(std::string_view bytes)
    : bytes_(bytes), end_(std::min(bytes.find(kEndOfData), bytes.size())) {
  // Some editors begin a UTF-8 file with a byte-order mark. It is no part of the
  // month; a DOS list cannot begin with these bytes and mean them.
  if (bytes_.substr(0, end_).starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
}

inline int BillReader::peek() const {
  return atEndOfData() ? -1 : static_cast<unsigned char>(bytes_[position_]);
}

void BillReader::readTextField(Text& field) {
  skipBlanks();
  if (atEndOfData()) stopWithError(kInputPastEndOfFile);
  // Most fields are unquoted and hold no NUL: one run of plain bytes, trimmed
  // where it lies in the list and copied once. The others are gathered first.
  if (peek() != kQuote && takeOneRunField(field)) return;
  collectRawField(FieldKind::kText, field);
  trimField(field);
}

bool BillReader::takeOneRunField(Text& field) {
  const std::size_t runEnd =
      findRunEnd([](char byte) { return kTextRunEnds[static_cast<unsigned char>(byte)]; });
  if (runEnd < end_ && bytes_[runEnd] == '\0') return false;
  const std::size_t length = runEnd - position_;
  if (length > kMaxTextLength) stopWithError(kOutOfStringSpace);
  const std::string_view kept = trimmedView(bytes_.substr(position_, length));
  field.clear();
  field.append(kept.data(), kept.size());
  position_ = runEnd;
  if (atEndOfData()) return true;
  // What ends the run ends the field: a comma or a line end.
  const char byte = bytes_[position_++];
  if (isLineEnd(byte)) afterLineEnd(byte);
  return true;
}

float BillReader::readNumberField() {
  Text raw;
  collectRawField(FieldKind::kNumber, raw);
  return numberValue(raw);
}

void BillReader::collectRawField(FieldKind kind, Text& raw) {
  skipBlanks();
  if (atEndOfData()) stopWithError(kInputPastEndOfFile);
  raw.clear();
  if (kind == FieldKind::kText && peek() == kQuote) {
    collectQuoted(raw);
  } else {
    collectUnquoted(raw, kind);
  }
}

void BillReader::collectQuoted(Text& raw) {
  raw += kQuote;
  ++position_;
  for (;;) {
    const std::size_t runEnd = findRunEnd([](char byte) { return byte == kQuote || byte == '\0'; });
    // The opening quote does not count against the text limit.
    keepRun(raw, runEnd, kMaxTextLength + 1);
    if (atEndOfData()) break;
    if (bytes_[position_++] == kQuote) break;  // else a NUL, which is dropped
  }
  closingStep();
}

void BillReader::collectUnquoted(Text& raw, FieldKind kind) {
  const ByteSet& runEnds = kind == FieldKind::kNumber ? kNumberRunEnds : kTextRunEnds;
  for (;;) {
    const std::size_t runEnd =
        findRunEnd([&runEnds](char byte) { return runEnds[static_cast<unsigned char>(byte)]; });
    keepRun(raw, runEnd, kMaxTextLength);
    if (atEndOfData()) return;
    const char byte = bytes_[position_++];
    if (byte == '\0') continue;  // dropped
    if (byte == ',') return;
    // A lone line feed ends a line as a carriage return does: files typed on
    // Linux then read as their author meant.
    if (isLineEnd(byte)) {
      afterLineEnd(byte);
    } else {
      closingStep();  // the blank that ends a number field
    }
    return;
  }
}

inline void BillReader::skipBlanks() {
  while (peek() == kBlank) ++position_;
}

// CR LF and LF CR are each one line end.
inline void BillReader::afterLineEnd(char ending) {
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

template <typename IsStop>
std::size_t BillReader::findRunEnd(IsStop isStop) const {
  std::size_t runEnd = position_;
  while (runEnd < end_ && !isStop(bytes_[runEnd])) ++runEnd;
  return runEnd;
}

// Appends the bytes up to `runEnd` at once; a field may not grow beyond `limit`.
inline void BillReader::keepRun(Text& raw, std::size_t runEnd, std::size_t limit) {
  const std::size_t length = runEnd - position_;
  if (raw.size() + length > limit) stopWithError(kOutOfStringSpace);
  raw.append(bytes_.data() + position_, length);
  position_ = runEnd;
}

void trimField(Text& raw) {
  const std::string_view kept = trimmedView(raw);
  // Most fields need no trimming, and stay where they were read.
  if (kept.size() != raw.size()) raw.assign(kept);
}

namespace {

// Reads one field straight into its place in the table, as the step `at`
// moved on to `position`; false when the data ends with it.
bool readField(BillReader& reader, Text& field, ScopedPosition& at, CallPosition position) {
  at.moveTo(position);
  reader.readTextField(field);
  return !reader.atEndOfData();
}

}  // namespace

void readBillTable(std::string_view bytes, BillTable& table) {
  BillReader reader(bytes);
  // One step that moves on from field to field: a step of its own for each
  // of 303 fields would cost more than the reading of most of them.
  ScopedPosition at(site::kLoadMonth);
  table.storedMonth = reader.readNumberField();
  int index = 0;
  while (!reader.atEndOfData()) {
    // The table has no place for another entry: stop before reading into it.
    if (index >= kBillPlaces) stopWithError(kSubscriptOutOfRange, site::kLoadName);
    BillEntry& entry = table.entries[index];
    if (!readField(reader, entry.name, at, site::kLoadName) ||
        !readField(reader, entry.dueDayText, at, site::kLoadDueDay) ||
        !readField(reader, entry.paidFlag, at, site::kLoadPaidFlag)) {
      break;
    }
    ++index;
  }
  table.lastIndex = static_cast<float>(index);
}

}  // namespace tallimer
