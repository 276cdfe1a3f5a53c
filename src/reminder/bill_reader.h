#pragma once
// Turns the bytes of bills.txt into fields and fields into the bill table.
// Pure: the load hands over the bytes it read.

#include <cstddef>
#include <string_view>

#include "reminder/bill_table.h"
#include "text/text.h"

namespace tallimer {

class BillReader {
 public:
  // The data ends at the first byte 1Ah or the end of `bytes`; a UTF-8
  // byte-order mark at the very start is skipped.
  explicit BillReader(std::string_view bytes);

  bool atEndOfData() const { return position_ >= end_; }
  // Reads the next field into `field`, whose old content is replaced. Stops
  // with "Input past end of file" when no field is left, and with "Out of
  // string space" for a field beyond the general text limit.
  void readTextField(Text& field);
  // Also stops with "Type mismatch" or "Overflow" from the conversion.
  float readNumberField();

 private:
  enum class FieldKind { kText, kNumber };

  bool takeOneRunField(Text& field);
  void collectRawField(FieldKind kind, Text& raw);
  void collectQuoted(Text& raw);
  void collectUnquoted(Text& raw, FieldKind kind);
  void skipBlanks();
  void afterLineEnd(char ending);
  void closingStep();
  template <typename IsStop>
  std::size_t findRunEnd(IsStop isStop) const;
  void keepRun(Text& raw, std::size_t runEnd, std::size_t limit);
  int peek() const;

  std::string_view bytes_;
  std::size_t end_;
  std::size_t position_ = 0;
};

// Turns a raw field into its value, in place: leading blanks and tabs removed,
// then either the quoted part or the rest without its trailing blanks.
void trimField(Text& raw);

// The load's reading of the month and the entries into `table` (as the run
// starts it), with the call position of each field read.
void readBillTable(std::string_view bytes, BillTable& table);

}  // namespace tallimer
