/*
 * Checks how the bytes of a bill list become a table, and where reading stops when they cannot.
 * Two parameterised suites feed whole lists to readBillTable through read(): one compares the
 * month, the entries and lastIndex, the other the error and the call position of the stop. The
 * later tests drive BillReader field by field, where each call goes on from the position the last
 * one left, and call trimField alone. Expected values are written out by hand, except in the
 * unquoted-field test, which derives them with trimField.
 */
#include "reminder/bill_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "reminder/call_sites.h"
#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

using namespace std::string_literals;

using Fields = std::vector<BillEntry>;

// One list and the table it must give. lastIndex counts from 0 and names the entry in which the
// data ended, so a list of two complete entries expects 1, and a list with only a month line
// expects 0 with an empty entry.
struct ReadCase {
  const char* what;
  // A std::string rather than a C string, because one case holds NUL bytes, at which a plain
  // literal would be cut off.
  std::string bytes;
  float storedMonth;
  float lastIndex;
  Fields entries;  // entries 0 to lastIndex
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ReadCase.
// Without it a failure would show the case as a dump of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.what;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The data ends right after the last line end, with nothing left over. entries(101) therefore
// fills indexes 0 to 100 and passes, while a single byte more makes the reader begin an entry that
// has no place.
std::string entries(int count) {
  return " 5 \r\n" + repeated("Bill\r\n1\r\nN\r\n", count);
}

// Starts from a new table on each call, so the check for untouched places cannot be misled by an
// earlier case.
BillTable read(const std::string& bytes) {
  BillTable table;
  readBillTable(bytes, table);
  return table;
}

class ReadBillTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBillTable, GivesTheFieldsByPosition) {
  const ReadCase& c = GetParam();
  const BillTable table = read(c.bytes);
  EXPECT_EQ(table.storedMonth, c.storedMonth);
  EXPECT_EQ(table.lastIndex, c.lastIndex);
  // Only the entries a case lists are compared. The case with 101 entries lists none, so it checks
  // just the month and lastIndex; a new case should list entries 0 to lastIndex.
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    EXPECT_EQ(table.entries[i], c.entries[i]) << "entry " << i;
  }
  // Nothing is read into places above lastIndex.
  for (int i = table.lastUsedIndex() + 1; i < kBillPlaces; ++i) {
    EXPECT_EQ(table.entries[i], BillEntry{}) << "entry " << i;
  }
}

// The fields are counted off in threes whatever line they stand on, so one stray line end or comma
// shifts all that follow. With an empty first line the month is 0 and "5" becomes the first name.
// In "5 May" the blank ends the number and May is the name. An empty line after a complete entry
// is an empty name, which moves lastIndex from 0 to 1.
const ReadCase kReadCases[] = {
    {"canonical",
     " 5 \r\nPhone\r\n15\r\nN\r\nRent\r\n1\r\ny\r\n",
     5,
     1,
     {{"Phone", "15", "N"}, {"Rent", "1", "y"}}},
    {"hand-written with a quoted name",
     "5\r\nPhone, 15 ,N\r\n\"Gas, Electric\",20,n\r\nRent\r\n1\r\ny\r\n",
     5,
     2,
     {{"Phone", "15", "N"}, {"Gas, Electric", "20", "n"}, {"Rent", "1", "y"}}},
    {"month line only", " 5 \r\n", 5, 0, {{"", "", ""}}},
    {"complete entry then an empty line",
     " 5 \r\nA\r\n1\r\nN\r\n\r\n",
     5,
     1,
     {{"A", "1", "N"}, {"", "", ""}}},
    {"ends after the due day",
     " 5 \r\nA\r\n1\r\nN\r\nB\r\n2\r\n",
     5,
     1,
     {{"A", "1", "N"}, {"B", "2", ""}}},
    {"last line without its line end", " 5 \r\nA\r\n1\r\nN", 5, 0, {{"A", "1", "N"}}},
    {"1Ah ends the data",
     " 5 \r\nA\r\n1\r\nN\r\n\x1A"
     "B\r\n2\r\n",
     5,
     0,
     {{"A", "1", "N"}}},
    {"1Ah inside a field",
     " 5 \r\nAb\x1A"
     "cd\r\n",
     5,
     0,
     {{"Ab", "", ""}}},
    {"carriage returns alone", "5\rA\r1\rN\rB\r2\ry\r", 5, 1, {{"A", "1", "N"}, {"B", "2", "y"}}},
    {"line feeds alone", "5\nA\n1\nN\nB\n2\ny\n", 5, 1, {{"A", "1", "N"}, {"B", "2", "y"}}},
    {"line feed then carriage return is one line end",
     "5\n\rA\n\r1\n\rN\n\r",
     5,
     0,
     {{"A", "1", "N"}}},
    {"empty line of line feed", "5\nA\n\nN\n", 5, 0, {{"A", "", "N"}}},
    {"month then a name", "5 May\r\n15\r\nN\r\n", 5, 0, {{"May", "15", "N"}}},
    {"month without a number", "May\r\nA\r\n1\r\nN\r\n", 0, 0, {{"A", "1", "N"}}},
    {"empty first line", "\r\n5\r\nA\r\n1\r\nN\r\n", 0, 1, {{"5", "A", "1"}, {"N", "", ""}}},
    {"month in quotes is no number", "\"5\"\r\nA\r\n", 0, 0, {{"A", "", ""}}},
    {"month forms", "+5.0,A,1,N", 5, 0, {{"A", "1", "N"}}},
    {"month with leading zero and blanks", "  05  ,A,1,N", 5, 0, {{"A", "1", "N"}}},
    {"unquoted comma splits the name",
     "5\r\nGas, Electric\r\n20\r\nn\r\n",
     5,
     1,
     {{"Gas", "Electric", "20"}, {"n", "", ""}}},
    {"quoted field keeps blanks, commas and line ends",
     "5\r\n\"  a, b\r\nc \",1,N\r\n",
     5,
     0,
     {{"  a, b\r\nc ", "1", "N"}}},
    {"blanks after the closing quote", "5\r\n\"A\"   ,1,N", 5, 0, {{"A", "1", "N"}}},
    {"bytes after the closing quote begin the next field",
     "5\r\n\"A\"xy\r\n1\r\n",
     5,
     0,
     {{"A", "xy", "1"}}},
    {"unclosed quote runs to the end", "5\r\n\"A,1\r\nN", 5, 0, {{"A,1\r\nN", "", ""}}},
    {"outer blanks and tabs",
     "5\r\n \t Phone \t  \r\n\t1\r\nN\r\n",
     5,
     0,
     {{"Phone \t", "1", "N"}}},
    {"tab then a quoted part", "5\r\n\t\"ab\"cd\r\n1\r\nN\r\n", 5, 0, {{"ab", "1", "N"}}},
    {"quotes inside an unquoted field are kept",
     "5\r\na\"b\"\r\n1\r\nN\r\n",
     5,
     0,
     {{"a\"b\"", "1", "N"}}},
    {"NUL bytes are left out", "5\r\nA\0B\r\n\"C\0D\"\r\nN\r\n"s, 5, 0, {{"AB", "CD", "N"}}},
    {"long field read whole",
     "5\r\n" + std::string(300, 'x') + "\r\n1\r\nN\r\n",
     5,
     0,
     {{std::string(300, 'x'), "1", "N"}}},
    {"text at the limit",
     "5\r\n" + std::string(32767, 'x') + "\r\n\"" + std::string(32767, 'y') + "\"\r\nN",
     5,
     0,
     {{std::string(32767, 'x'), std::string(32767, 'y'), "N"}}},
    {"all 101 places", entries(101), 5, 100, {}},
    // An editor's UTF-8 byte-order mark at the very start is not data; anywhere else it is.
    {"byte-order mark before the month line",
     "\xEF\xBB\xBF 5 \r\nPhone\r\n15\r\nN\r\n",
     5,
     0,
     {{"Phone", "15", "N"}}},
    {"byte-order mark before a bare month",
     "\xEF\xBB\xBF"
     "5,A,1,N",
     5,
     0,
     {{"A", "1", "N"}}},
    {"a second byte-order mark is data",
     "\xEF\xBB\xBF\xEF\xBB\xBF"
     "5\r\nA\r\n1\r\nN\r\n",
     0,
     0,
     {{"A", "1", "N"}}},
    {"a byte-order mark inside the list is data",
     " 5 \r\n\xEF\xBB\xBFPhone\r\n15\r\nN\r\n",
     5,
     0,
     {{"\xEF\xBB\xBFPhone", "15", "N"}}},
    {"part of a byte-order mark is data",
     "\xEF\xBB"
     "5,A,1,N",
     0,
     0,
     {{"A", "1", "N"}}},
};

// gtest requires the names that the generator returns to be unique within the suite, so a new case
// must not yield the name of another.
INSTANTIATE_TEST_SUITE_P(Files, ReadBillTable, ::testing::ValuesIn(kReadCases), caseName<ReadCase>);

// A list that must not load, with the error and the field being read at the time.
struct FailureCase {
  const char* what;
  std::string bytes;
  ErrorNumber error;
  CallPosition position;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.what;
}

class ReadBillTableFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadBillTableFailure, StopsWithTheErrorAtTheField) {
  const FailureCase& c = GetParam();
  const ProgramStop stop = stopOf([&] { read(c.bytes); });
  EXPECT_EQ(stop.currentError, c.error);
  EXPECT_EQ(stop.position, c.position);
}

// Blanks at the end still count as data, as only the position decides whether the data has ended:
// after "N\r\n   " the loop begins another entry, skips the blanks and stops at its name. The
// texts of 32768 bytes are one byte above the longest ones that the reading cases accept.
const FailureCase kFailureCases[] = {
    {"empty file", "", kInputPastEndOfFile, site::kLoadMonth},
    {"blanks only", "    ", kInputPastEndOfFile, site::kLoadMonth},
    {"1Ah first", "\x1A 5 \r\n", kInputPastEndOfFile, site::kLoadMonth},
    {"a byte-order mark only", "\xEF\xBB\xBF", kInputPastEndOfFile, site::kLoadMonth},
    {"blanks after the last line end", " 5 \r\nA\r\n1\r\nN\r\n   ", kInputPastEndOfFile,
     site::kLoadName},
    {"blanks where the due day stands", " 5 \r\nA\r\n  ", kInputPastEndOfFile, site::kLoadDueDay},
    {"blanks where the flag stands", " 5 \r\nA\r\n1\r\n ", kInputPastEndOfFile,
     site::kLoadPaidFlag},
    {"month with a failed type mark", "5.5%\r\n", kTypeMismatch, site::kLoadMonth},
    {"month beyond single precision", "1E39\r\n", kOverflow, site::kLoadMonth},
    {"a field of entry 101", entries(101) + "X", kSubscriptOutOfRange, site::kLoadName},
    {"an empty line after 101 entries", entries(101) + "\r\n", kSubscriptOutOfRange,
     site::kLoadName},
    {"text beyond the limit", "5\r\n" + std::string(32768, 'x'), kOutOfStringSpace,
     site::kLoadName},
    {"quoted text beyond the limit", "5\r\nA\r\n\"" + std::string(32768, 'x') + "\"",
     kOutOfStringSpace, site::kLoadDueDay},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadBillTableFailure, ::testing::ValuesIn(kFailureCases),
                         caseName<FailureCase>);

Text nextTextField(BillReader& reader) {
  Text field;
  reader.readTextField(field);
  return field;
}

TEST(BillReader, EndOfDataIsMetAgainOnceMet) {
  // The literal is split because a \x escape takes in every hex digit after it, and B is one.
  BillReader reader(
      "A\x1A"
      "B");
  EXPECT_FALSE(reader.atEndOfData());
  EXPECT_EQ(nextTextField(reader), "A");
  EXPECT_TRUE(reader.atEndOfData());
  // The stop comes before the position moves, so asking again gives the same answer.
  EXPECT_EQ(stopOf([&] { nextTextField(reader); }).currentError, kInputPastEndOfFile);
  EXPECT_TRUE(reader.atEndOfData());
}

// After 12 the blank is passed over, but the 3 is neither a comma nor a line end and stays for the
// next field.
TEST(BillReader, NumberFieldEndsAtABlankAndLeavesTheRest) {
  BillReader reader("12 34,x");
  EXPECT_EQ(reader.readNumberField(), 12.0F);
  EXPECT_EQ(nextTextField(reader), "34");
  EXPECT_EQ(nextTextField(reader), "x");
}

// A field that does not start with a quote reads as its raw bytes, NULs
// dropped, trimmed: whether it is taken in one run or gathered around NULs,
// and whatever ends it.
TEST(BillReader, AnUnquotedFieldIsItsRawBytesTrimmed) {
  // The s suffix keeps the NULs inside the strings. No entry consists of blanks alone, since the
  // reader would skip them and stop for want of data when nothing follows.
  const std::string raws[] = {
      "ab"s,         "  ab  "s,   "ab\t"s,        "\tab"s,        "\t\"a b \" x"s,
      "\t\"open"s,   "\t \t"s,    "a\"b\" "s,     "a\0b"s,        "\0"s,
      " \0 ab \0 "s, "\0\"ab\""s, "\t\0\"ab\"c"s, "x\0\"y\0\" "s, std::string(40, 'w'),
  };
  for (const std::string& raw : raws) {
    SCOPED_TRACE(testing::PrintToString(raw));
    Text expected;
    for (const char c : raw) {
      if (c != '\0') expected += c;
    }
    trimField(expected);
    // Each ending must be consumed whole: if the second byte of a pair were left behind, the next
    // field would read as empty instead of "next".
    for (const std::string ending : {"\r\n", "\n", ",", "\n\r"}) {
      // Kept in a variable because BillReader holds only a view of the bytes; a temporary would be
      // gone before the first read.
      const std::string bytes = raw + ending + "next";
      BillReader reader(bytes);
      EXPECT_EQ(nextTextField(reader), expected) << testing::PrintToString(bytes);
      EXPECT_EQ(nextTextField(reader), "next") << testing::PrintToString(bytes);
    }
    // With no ending at all, the end of the data closes the field.
    BillReader last(raw);
    EXPECT_EQ(nextTextField(last), expected) << testing::PrintToString(raw);
    EXPECT_TRUE(last.atEndOfData());
  }
}

TEST(TrimField, TrimsAsTheReadingRulesSay) {
  // Tabs go only from the front, so "ab\t" keeps its tab, while blanks go from both ends. Bytes
  // after a closing quote are lost, a missing closing quote is accepted, and a quote that is not
  // the first byte left after trimming the front is ordinary text.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {" \t ", ""},          {"  ab  ", "ab"},
      {"ab\t", "ab\t"}, {"\"a b \"", "a b "},  {"\"ab\"cd", "ab"},
      {" \"ab", "ab"},  {"a\"b\" ", "a\"b\""},
  };
  for (const auto& [raw, value] : cases) {
    Text field = raw;
    trimField(field);
    EXPECT_EQ(field, value) << raw;
  }
}

}  // namespace
}  // namespace tallimer
