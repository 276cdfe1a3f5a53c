/*
 * Compares whole reports byte for byte, so wording, spacing, digits and both line breaks are all
 * pinned. The tests build each ProgramStop directly and pass it to formatReport, so nothing is
 * thrown and no step has to be under way.
 */
#include "system/report.h"

#include <gtest/gtest.h>

#include <string>

namespace tallimer {
namespace {

TEST(Report, ErrorWithAPositionIsOneLineBetweenLineBreaks) {
  const ProgramStop stop{kFileNotFound, CallPosition{0x0012, 0x00AB}};
  EXPECT_EQ(formatReport(stop), "\r\nFile not found in module TALLIMER at address 0012:00AB\r\n");
}

TEST(Report, ErrorWithoutAPositionShowsZeros) {
  const ProgramStop stop{kIllegalFunctionCall, std::nullopt};
  EXPECT_EQ(formatReport(stop),
            "\r\nIllegal function call in module TALLIMER at address 0000:0000\r\n");
}

TEST(Report, PositionIsFourUpperCaseHexDigitsEachMostSignificantFirst) {
  // The mixed digits expose a wrong order: 0xABCD must not come out as DCBA, and 0x00F0 must keep
  // its leading zeros.
  const struct {
    CallPosition position;
    const char* shown;
  } cases[] = {
      {{0x0000, 0x0001}, "0000:0001"}, {{0xABCD, 0xEF09}, "ABCD:EF09"},
      {{0xFFFF, 0xFFFF}, "FFFF:FFFF"}, {{0x1000, 0x0100}, "1000:0100"},
      {{0x00F0, 0x000A}, "00F0:000A"},
  };
  for (const auto& c : cases) {
    const std::string report = formatReport(ProgramStop{kInputPastEndOfFile, c.position});
    EXPECT_EQ(report, std::string("\r\nInput past end of file in module TALLIMER at address ") +
                          c.shown + "\r\n");
  }
}

TEST(Report, NumbersWithoutATextReportUnprintableErrorWithTheFullLocation) {
  for (int number : {1, 8, 100, 255}) {
    // The cast makes numbers that have no text of their own; the location must still follow the
    // fallback text.
    const ErrorNumber unnamed = static_cast<ErrorNumber>(number);
    EXPECT_EQ(formatReport(ProgramStop{unnamed, CallPosition{0x0001, 0x0002}}),
              "\r\nUnprintable error in module TALLIMER at address 0001:0002\r\n")
        << "error " << number;
  }
}

}  // namespace
}  // namespace tallimer
