#include "system/message_table.h"

namespace tallimer {
namespace {

constexpr MessageEntry kEntries[] = {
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
    {kUnprintableErrorKey, "Unprintable error"},
    {kHitAnyKeyKey, "Hit any key to return to system"},
    {kInKey, " in "},
    {kModuleKey, "module "},
    {kAtAddressKey, " at address "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
    {kEndOfTable, ""},
};

}  // namespace

MessageTable messageTable() {
  return kEntries;
}

const char* lookUpMessage(std::uint16_t key) {
  // The keys ascend: the search ends at the first key that is not below.
  for (const MessageEntry& entry : messageTable()) {
    if (entry.key == kEndOfTable || entry.key > key) break;
    if (entry.key == key) return entry.text;
  }
  return nullptr;
}

const char* errorText(int number) {
  const char* text = nullptr;
  if (isErrorNumber(number)) text = lookUpMessage(kErrorTextBase + number);
  return text ? text : lookUpMessage(kUnprintableErrorKey);
}

}  // namespace tallimer
