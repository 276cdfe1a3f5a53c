#include "system/message_table.h"

namespace tallimer {
namespace {

constexpr MessageEntry kEntries[] = {
#define TALLIMER_ERROR_ENTRY(name, number, text) {kErrorTextBase + (number), text},
    TALLIMER_ERROR_NUMBERS(TALLIMER_ERROR_ENTRY, TALLIMER_ERROR_ENTRY)
#undef TALLIMER_ERROR_ENTRY
        {kUnprintableErrorKey, "Unprintable error"},
    {kHitAnyKeyKey, "Hit any key to return to system"},
    {kInKey, " in "},
    {kModuleKey, "module "},
    {kAtAddressKey, " at address "},
    // The start-up refusals: nothing in this program raises them.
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

const char* errorText(ErrorNumber number) {
  const char* text = nullptr;
  if (number != kNormalEnd)
    text = lookUpMessage(kErrorTextBase + static_cast<std::uint16_t>(number));
  return text ? text : lookUpMessage(kUnprintableErrorKey);
}

}  // namespace tallimer
