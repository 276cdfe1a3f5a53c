#include "system/report.h"

#include <gtest/gtest.h>

#include <string>

namespace tallimer {
namespace {

TEST(Report, ErrorWithAPositionIsOneLineBetweenLineBreaks) {
  const ProgramStop stop{53, CallPosition{0x0012, 0x00AB}};
  EXPECT_EQ(formatReport(stop), "\r\nFile not found in module TALLIMER at address 0012:00AB\r\n");
}

TEST(Report, ErrorWithoutAPositionShowsZeros) {
  const ProgramStop stop{5, std::nullopt};
  EXPECT_EQ(formatReport(stop),
            "\r\nIllegal function call in module TALLIMER at address 0000:0000\r\n");
}

TEST(Report, PositionIsFourUpperCaseHexDigitsEachMostSignificantFirst) {
  const struct {
    CallPosition position;
    const char* shown;
  } cases[] = {
      {{0x0000, 0x0001}, "0000:0001"}, {{0xABCD, 0xEF09}, "ABCD:EF09"},
      {{0xFFFF, 0xFFFF}, "FFFF:FFFF"}, {{0x1000, 0x0100}, "1000:0100"},
      {{0x00F0, 0x000A}, "00F0:000A"},
  };
  for (const auto& c : cases) {
    const std::string report = formatReport(ProgramStop{62, c.position});
    EXPECT_EQ(report, std::string("\r\nInput past end of file in module TALLIMER at address ") +
                          c.shown + "\r\n");
  }
}

TEST(Report, NumbersWithoutATextReportUnprintableErrorWithTheFullLocation) {
  for (int number : {1, 8, 100, 255}) {
    EXPECT_EQ(formatReport(ProgramStop{number, CallPosition{0x0001, 0x0002}}),
              "\r\nUnprintable error in module TALLIMER at address 0001:0002\r\n")
        << "error " << number;
  }
}

TEST(Report, StartUpKeysWriteOnlyALineBreakAndTheText) {
  const struct {
    int key;
    const char* bytes;
  } cases[] = {
      {0x9800, "\r\nRequires DOS 2.10 or later"},
      {0x9802, "\r\nOut of memory"},
      {0x9803, "\r\nDOS memory-arena error"},
      {0x9804, "\r\nFar heap corrupt"},
  };
  for (const auto& c : cases) {
    // A position, had one been given, is still not shown.
    EXPECT_EQ(formatReport(ProgramStop{c.key, CallPosition{0x1234, 0x5678}}), c.bytes)
        << std::hex << "key 0x" << c.key;
    EXPECT_EQ(formatReport(ProgramStop{c.key, std::nullopt}), c.bytes);
  }
}

}  // namespace
}  // namespace tallimer
