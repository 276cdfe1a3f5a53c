/*
 * Checks the text that the save writes for a bill table, from single lines up to whole files. The
 * first tests compare exact bytes for small tables and single values. The round-trip tests feed
 * random tables, then random file bytes, through expectRoundTrip, which saves, loads and saves
 * again, so the writer is held to what readBillTable accepts. The random generators have fixed
 * seeds, so a failing round comes back on the next run.
 */
#include "reminder/bill_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "reminder/bill_reader.h"
#include "reminder/call_sites.h"
#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

BillTable tableOf(float month, std::initializer_list<BillEntry> bills) {
  BillTable table;
  table.storedMonth = month;
  int i = 0;
  for (const BillEntry& bill : bills) table.entries[i++] = bill;
  // lastIndex is an index, not a count: two bills give 1. No bills also give 0, so entry 0 still
  // counts as used and stays empty; testing for 0 first keeps the unsigned size() - 1 from
  // wrapping.
  table.lastIndex = static_cast<float>(bills.size() == 0 ? 0 : bills.size() - 1);
  return table;
}

TEST(BillListBytes, CanonicalExampleIsThirtyOneBytes) {
  const std::string expected =
      "\x20\x35\x20\x0D\x0A"
      "\x50\x68\x6F\x6E\x65\x0D\x0A"
      "\x31\x35\x0D\x0A"
      "\x4E\x0D\x0A"
      "\x52\x65\x6E\x74\x0D\x0A"
      "\x31\x0D\x0A"
      "\x79\x0D\x0A";
  // The lines add up to 5 + 7 + 4 + 3 + 6 + 3 + 3 = 31 bytes, CR LF included.
  const std::string bytes = billListBytes(tableOf(5, {{"Phone", "15", "N"}, {"Rent", "1", "y"}}));
  EXPECT_EQ(bytes.size(), 31U);
  EXPECT_EQ(bytes, expected);
}

TEST(BillListBytes, HandWrittenExampleComesOutCanonicalWithTheCommaKept) {
  BillTable table;
  // The input mixes commas and line ends as separators, has a blank after 15 and lacks the last
  // line end; none of this survives the save, while the quotes around the comma must.
  readBillTable("5\r\nPhone, 15 ,N\r\n\"Gas, Electric\",20,n\r\nRent\r\n1\r\ny", table);
  EXPECT_EQ(billListBytes(table),
            " 5 \r\nPhone\r\n15\r\nN\r\n\"Gas, Electric\"\r\n20\r\nn\r\nRent\r\n1\r\ny\r\n");
}

TEST(BillListBytes, EveryEntryUpToLastIndexIsWrittenEvenWhenEmpty) {
  EXPECT_EQ(billListBytes(tableOf(12, {})), " 12 \r\n\r\n\r\n\r\n");
  EXPECT_EQ(billListBytes(tableOf(5, {{"A", "1", "N"}, {}})), " 5 \r\nA\r\n1\r\nN\r\n\r\n\r\n\r\n");
}

TEST(BillListBytes, RefusesALastIndexOutsideTheTable) {
  // 101 is one past the highest index, 100. The huge values, infinity and NaN do not fit an int,
  // so they must be refused before a conversion whose result C++ leaves undefined.
  for (const float lastIndex : {-1.0F, 101.0F, 1e10F, -1e10F, INFINITY, NAN}) {
    BillTable table;
    table.lastIndex = lastIndex;
    const ProgramStop stop = stopOf([&] { billListBytes(table); });
    EXPECT_EQ(stop.currentError, kSubscriptOutOfRange) << lastIndex;
    EXPECT_EQ(stop.position, site::kSaveEntry) << lastIndex;
  }
}

TEST(WriteNumberLine, WritesTheNumberTextAndOneBlank) {
  // The float nearest to 1e-8 is about 9.99999994E-09; rounding it to seven digits carries through
  // all the nines to 1E-08. Its power, -8, is below -7, so the exponent form is used.
  const std::pair<float, const char*> cases[] = {
      {5.0F, " 5 \r\n"},  {12.0F, " 12 \r\n"},   {-3.0F, "-3 \r\n"},     {0.0F, " 0 \r\n"},
      {0.5F, " .5 \r\n"}, {1e8F, " 1E+08 \r\n"}, {1e-8F, " 1E-08 \r\n"},
  };
  for (const auto& [value, line] : cases) {
    Text out;
    writeNumberLine(out, value);
    EXPECT_EQ(out, line) << value;
  }
}

TEST(WriteTextLine, QuotesOnlyTextsThatWouldNotReadBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"Phone", "Phone\r\n"},
      {"", "\r\n"},
      {"a\tb\t", "a\tb\t\r\n"},
      {"a\"b\"", "a\"b\"\r\n"},
      {"Gas, Electric", "\"Gas, Electric\"\r\n"},
      {"a\rb", "\"a\rb\"\r\n"},
      {"a\nb", "\"a\nb\"\r\n"},
      {" lead", "\" lead\"\r\n"},
      {"\tlead", "\"\tlead\"\r\n"},
      {"trail ", "\"trail \"\r\n"},
      // No form reads back a leading quote; such a text is written as it stands.
      {"\"q", "\"q\r\n"},
  };
  for (const auto& [text, line] : cases) {
    Text out;
    writeTextLine(out, text);
    EXPECT_EQ(out, line) << text;
  }
}

// Load, save, load must give the same texts and lastIndex, and a second save the same bytes.
void expectRoundTrip(const BillTable& loaded) {
  const Text saved = billListBytes(loaded);
  BillTable again;
  readBillTable(saved, again);
  // Must hold before the loop, which takes its bound from `loaded` and indexes both tables with
  // it. A failed ASSERT leaves only this function, so the calling test goes on with its next
  // round.
  ASSERT_EQ(again.lastIndex, loaded.lastIndex) << testing::PrintToString(saved);
  for (int i = 0; i <= loaded.lastUsedIndex(); ++i) {
    ASSERT_EQ(again.entries[i], loaded.entries[i])
        << "entry " << i << " of " << testing::PrintToString(saved);
  }
  // This also covers the month, which is compared as text because seven digits need not give back
  // the same float.
  ASSERT_EQ(billListBytes(again), saved);
}

TEST(BillRoundTrip, TablesOfAwkwardTextsSurvive) {
  static constexpr char kAlphabet[] = {'a', 'B', '5', ' ', '\t', ',', '\r', '\n', '"', 'x'};
  std::mt19937 random(20260101);
  auto text = [&] {
    std::string out(random() % 6, ' ');
    for (char& c : out) c = kAlphabet[random() % sizeof kAlphabet];
    // Texts with a double quote come only from unquoted fields, which never
    // begin with a blank, tab or quote nor hold a comma or line end.
    if (out.find('"') != std::string::npos && !readsBackUnquoted(out)) out.erase();
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    BillTable table;
    // Any finite month: its 7-digit text must read back to a value that prints the same.
    const std::uint32_t bits = random();
    const float anyValue = std::bit_cast<float>(bits);
    // Odd rounds use the random bits if they form a finite float; the others take 0 to 13, which
    // goes one past the real months at both ends.
    table.storedMonth = std::isfinite(anyValue) && round % 2 ? anyValue : random() % 14;
    table.lastIndex = static_cast<float>(random() % 5);
    for (int i = 0; i <= table.lastUsedIndex(); ++i) table.entries[i] = {text(), text(), text()};
    expectRoundTrip(table);
  }
}

TEST(BillRoundTrip, WhateverTheLoadReadsSurvives) {
  static constexpr char kAlphabet[] = {'a',  '1', ' ',  ' ',    '\t', ',', '\r',
                                       '\n', '"', '\0', '\x1A', '.',  'E', '&'};
  std::mt19937 random(7);
  int loaded = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 40, ' ');
    for (char& c : bytes) c = kAlphabet[random() % sizeof kAlphabet];
    BillTable table;
    // Bytes that stop the load give no table to save, so they are passed over and not counted.
    if (stopNumberOf([&] { readBillTable(bytes, table); }) != kNormalEnd) continue;
    ++loaded;
    expectRoundTrip(table);
  }
  EXPECT_GT(loaded, 5000);  // the inputs must mostly load, or the test proves little
}

}  // namespace
}  // namespace tallimer
