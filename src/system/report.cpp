/*
 * Builds the report in one string: the error's text and the joining words come from lookups, while
 * the name, digits, colon and line breaks are added here.
 */
#include "system/report.h"

#include <string_view>

#include "system/message_table.h"

namespace tallimer {
namespace {

constexpr std::string_view kModuleName = "TALLIMER";

void appendHex16(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Shifts of 12, 8, 4 and 0 keep the leading zeros: 0x00AB gives 00AB.
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string formatReport(const ProgramStop& stop) {
  std::string out = "\r\n";
  out += errorText(stop.currentError);
  out += lookUpMessage(kInKey);
  out += lookUpMessage(kModuleKey);
  out += kModuleName;
  out += lookUpMessage(kAtAddressKey);
  const CallPosition position = stop.position.value_or(CallPosition{});
  appendHex16(out, position.segment);
  out += ':';
  appendHex16(out, position.offset);
  out += "\r\n";
  return out;
}

}  // namespace tallimer
