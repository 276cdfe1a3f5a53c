#pragma once
// The keyed table of every text the error report is built from.

#include <cstdint>
#include <span>

#include "system/error_number.h"

namespace tallimer {

struct MessageEntry {
  std::uint16_t key;
  const char* text;
};

// Keys in ascending order; the entry with key kEndOfTable ends the table.
using MessageTable = std::span<const MessageEntry>;

inline constexpr std::uint16_t kEndOfTable = 0xFFFF;
inline constexpr std::uint16_t kErrorTextBase = 0x1000;  // + error number
inline constexpr std::uint16_t kUnprintableErrorKey = 0x10FF;
inline constexpr std::uint16_t kHitAnyKeyKey = 0x8007;
inline constexpr std::uint16_t kInKey = 0x8008;
inline constexpr std::uint16_t kModuleKey = 0x800B;
inline constexpr std::uint16_t kAtAddressKey = 0x800C;

MessageTable messageTable();

// The text under `key`, or nullptr when the table has no such key.
const char* lookUpMessage(std::uint16_t key);

// The text of an error, "Unprintable error" for a number without one.
const char* errorText(ErrorNumber number);

}  // namespace tallimer
