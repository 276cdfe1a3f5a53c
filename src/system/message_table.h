#pragma once
// The keyed table of every text the error report is built from.

#include <cstdint>
#include <span>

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
inline constexpr std::uint16_t kFirstStartUpKey = 0x9800;
inline constexpr std::uint16_t kLastStartUpKey = 0x9804;

// The numbers an error stop reports with a text and a position.
constexpr bool isErrorNumber(int error) {
  return error >= 1 && error <= 255;
}
// The start-up refusals, reported by their text alone.
constexpr bool isStartUpKey(int error) {
  return error >= kFirstStartUpKey && error <= kLastStartUpKey;
}

MessageTable messageTable();

// The text under `key`, or nullptr when the table has no such key.
const char* lookUpMessage(std::uint16_t key);

// The text of error number n (1 to 255), "Unprintable error" when it has none.
const char* errorText(int number);

}  // namespace tallimer
