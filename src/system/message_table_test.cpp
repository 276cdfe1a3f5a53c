#include "system/message_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tallimer {
namespace {

struct Expected {
  std::uint16_t key;
  const char* text;
};

// Every entry the table must hold, written out independently of the table itself.
constexpr Expected kExpectedEntries[] = {
    {0x1002, "Syntax error"},
    {0x1003, "RETURN without GOSUB"},
    {0x1004, "Out of DATA"},
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x1009, "Subscript out of range"},
    {0x100A, "Duplicate definition"},
    {0x100B, "Division by zero"},
    {0x100D, "Type mismatch"},
    {0x100E, "Out of string space"},
    {0x1010, "String formula too complex"},
    {0x1013, "No RESUME"},
    {0x1014, "RESUME without error"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1027, "CASE ELSE expected"},
    {0x1028, "Variable required"},
    {0x1032, "FIELD overflow"},
    {0x1033, "Internal error"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1038, "FIELD statement active"},
    {0x1039, "Device I/O error"},
    {0x103A, "File already exists"},
    {0x103B, "Bad record length"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x103F, "Bad record number"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1045, "Communication-buffer overflow"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x1049, "Advanced feature unavailable"},
    {0x104A, "Rename across disks"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
};

std::set<std::uint16_t> expectedKeys() {
  std::set<std::uint16_t> keys;
  for (const Expected& entry : kExpectedEntries) keys.insert(entry.key);
  return keys;
}

TEST(MessageTable, EveryEntryHasItsExactText) {
  for (const Expected& entry : kExpectedEntries) {
    SCOPED_TRACE(testing::Message() << std::hex << "key 0x" << entry.key);
    const char* text = lookUpMessage(entry.key);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), entry.text);
  }
}

TEST(MessageTable, HoldsNothingBeyondTheExpectedEntries) {
  const std::set<std::uint16_t> expected = expectedKeys();
  for (const MessageEntry& entry : messageTable()) {
    if (entry.key == kEndOfTable) break;
    EXPECT_TRUE(expected.contains(entry.key)) << std::hex << "unexpected key 0x" << entry.key;
  }
}

TEST(MessageTable, TheErrorNumbersWithATextAreThoseExpected) {
  std::set<int> withText;
  for (int number = 1; number <= 254; ++number) {
    if (lookUpMessage(static_cast<std::uint16_t>(kErrorTextBase + number)) != nullptr)
      withText.insert(number);
  }
  std::set<int> expected;
  for (const Expected& entry : kExpectedEntries) {
    const int number = entry.key - kErrorTextBase;
    if (number >= 1 && number <= 254) expected.insert(number);
  }
  EXPECT_EQ(withText, expected);
}

TEST(MessageTable, KeysAscendUniquelyAndTheEndEntryComesLast) {
  const MessageTable table = messageTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().key, kEndOfTable);
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].key, table[i].key) << "at entry " << i;
  }
}

TEST(MessageTable, KeysWithoutAnEntryGiveNothing) {
  const std::set<std::uint16_t> expected = expectedKeys();
  for (std::uint32_t key = 0; key <= 0xFFFF; ++key) {
    if (expected.contains(static_cast<std::uint16_t>(key))) continue;
    EXPECT_EQ(lookUpMessage(static_cast<std::uint16_t>(key)), nullptr)
        << std::hex << "key 0x" << key;
  }
}

TEST(MessageTable, ErrorTextFallsBackToUnprintableError) {
  const struct {
    ErrorNumber number;
    const char* text;
  } cases[] = {
      {kFileNotFound, "File not found"},
      {kIllegalFunctionCall, "Illegal function call"},
      {kPathNotFound, "Path not found"},
      {kNormalEnd, "Unprintable error"},
      {static_cast<ErrorNumber>(1), "Unprintable error"},
      {static_cast<ErrorNumber>(8), "Unprintable error"},
      {static_cast<ErrorNumber>(77), "Unprintable error"},
      {static_cast<ErrorNumber>(100), "Unprintable error"},
      {static_cast<ErrorNumber>(254), "Unprintable error"},
      {static_cast<ErrorNumber>(255), "Unprintable error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(errorText(c.number)), c.text) << "error " << static_cast<int>(c.number);
  }
}

// The name that the compiler gives the value N of ErrorNumber, or nothing when
// no enumerator has it: a template argument that is an enumerator shows as
// "ErrorNumber::kOverflow", any other value as a cast, "(tallimer::ErrorNumber)80".
template <ErrorNumber N>
std::string_view enumeratorName() {
  constexpr std::string_view kScope = "ErrorNumber::";
  const std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t at = signature.rfind(kScope);
  if (at == std::string_view::npos) return {};
  const std::string_view name = signature.substr(at + kScope.size());
  return name.substr(0, name.find_first_of(";]"));
}

template <int... N>
std::array<std::string_view, sizeof...(N)> enumeratorNames(std::integer_sequence<int, N...>) {
  return {enumeratorName<static_cast<ErrorNumber>(N)>()...};
}

// Whatever the code raises is an ErrorNumber, and every value of the type
// that has a name can be raised: each one needs a text of its own, however it
// was added. The compiler lists them, not the error list itself.
TEST(MessageTable, EveryErrorTheCodeCanRaiseHasItsOwnText) {
  const auto names = enumeratorNames(std::make_integer_sequence<int, 256>{});
  // The names are read as this test expects, so that the check below sees them.
  ASSERT_EQ(names[0], "kNormalEnd");
  ASSERT_EQ(names[static_cast<int>(kOverflow)], "kOverflow");
  ASSERT_EQ(names[1], "");
  const std::string unprintable = lookUpMessage(kUnprintableErrorKey);
  for (int number = 1; number < 256; ++number) {
    if (names[number].empty()) continue;
    const std::string text = errorText(static_cast<ErrorNumber>(number));
    EXPECT_TRUE(!text.empty() && text != unprintable)
        << names[number] << " (" << number << ") has no text of its own: \"" << text << "\"";
  }
}

// The sources of the program itself, without its tests and the error list.
std::string programSources() {
  std::string sources;
  const std::filesystem::path root = std::filesystem::path(TALLIMER_SOURCE_DIR) / "src";
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = file.path().filename().string();
    const bool source = name.ends_with(".cpp") || name.ends_with(".h");
    if (!source || name.ends_with("_test.cpp") || name == "error_number.h") continue;
    std::ifstream in(file.path(), std::ios::binary);
    sources.append(std::istreambuf_iterator<char>(in), {});
    sources += '\n';
  }
  return sources;
}

bool mentionsWord(std::string_view text, std::string_view word) {
  const auto isNameCharacter = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !isNameCharacter(text[at - 1])) &&
        (end == text.size() || !isNameCharacter(text[end])))
      return true;
  }
  return false;
}

// An error is an ErrorNumber only when its row is marked RAISED, so that a
// reader of the list sees what the program can report; the mark stays true
// only while the program's code names each of them.
TEST(MessageTable, EveryErrorMarkedRaisedIsNamedByTheProgram) {
  const auto names = enumeratorNames(std::make_integer_sequence<int, 256>{});
  const std::string sources = programSources();
  ASSERT_TRUE(mentionsWord(sources, "stopWithError"));
  for (int number = 1; number < 256; ++number) {
    if (names[number].empty()) continue;
    EXPECT_TRUE(mentionsWord(sources, names[number]))
        << names[number] << " (" << number
        << ") is marked RAISED, but no source of the program names it";
  }
}

}  // namespace
}  // namespace tallimer
