#pragma once
// UTF-8 as the texts hold it: a sequence scanned from the front of some bytes,
// and a character encoded.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallimer {

// How far a sequence at the front of some bytes got.
enum class ScanStatus { kComplete, kIncomplete, kInvalid };

struct Utf8Scan {
  ScanStatus status;
  std::size_t length;  // for an invalid sequence, the bytes it spoils
  char32_t character;  // for a complete one
};

// The UTF-8 sequence of two to four bytes at the start of non-empty `bytes`;
// an ASCII byte, an overlong form, a surrogate or a code beyond U+10FFFF is invalid.
Utf8Scan scanUtf8(std::string_view bytes);

// Appends the UTF-8 encoding of `character`.
void appendUtf8(std::string& out, char32_t character);

}  // namespace tallimer
