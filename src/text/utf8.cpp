/*
 * Decodes one multi-byte sequence from the front of some bytes, and encodes a character back into
 * bytes. The lead byte fixes the length, the first bits and the range of the second byte, so the
 * scan needs no check on the finished character.
 */
#include "text/utf8.h"

#include <optional>

namespace tallimer {
namespace {

struct Utf8Lead {
  std::size_t continuations;
  char32_t bits;
  unsigned char lowestSecond;  // limits that rule out overlong forms and surrogates
  unsigned char highestSecond;
};

std::optional<Utf8Lead> utf8Lead(unsigned char lead) {
  // C0 and C1 could only begin overlong forms, so they fall through to nullopt.
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{1, lead & 0x1Fu, 0x80, 0xBF};
  if (lead == 0xE0) return Utf8Lead{2, 0x00, 0xA0, 0xBF};
  // Must come before the E1 to EF test, which also matches ED and would let surrogates through.
  if (lead == 0xED) return Utf8Lead{2, 0x0D, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return Utf8Lead{2, lead & 0x0Fu, 0x80, 0xBF};
  if (lead == 0xF0) return Utf8Lead{3, 0x00, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return Utf8Lead{3, lead & 0x07u, 0x80, 0xBF};
  if (lead == 0xF4) return Utf8Lead{3, 0x04, 0x80, 0x8F};
  return std::nullopt;
}

}  // namespace

Utf8Scan scanUtf8(std::string_view bytes) {
  const std::optional<Utf8Lead> lead = utf8Lead(static_cast<unsigned char>(bytes[0]));
  if (!lead) return {ScanStatus::kInvalid, 1, 0};
  char32_t character = lead->bits;
  for (std::size_t i = 1; i <= lead->continuations; ++i) {
    if (i >= bytes.size()) return {ScanStatus::kIncomplete, i, 0};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const unsigned char lowest = i == 1 ? lead->lowestSecond : 0x80;
    const unsigned char highest = i == 1 ? lead->highestSecond : 0xBF;
    // The offending byte is not counted, so it can start the next scan: E2 82 28 gives length 2.
    if (byte < lowest || byte > highest) return {ScanStatus::kInvalid, i, 0};
    // For E2 82 AC the value goes from 0x02 to 0x82 to 0x20AC.
    character = (character << 6) | (byte & 0x3Fu);
  }
  return {ScanStatus::kComplete, lead->continuations + 1, character};
}

void appendUtf8(std::string& out, char32_t character) {
  // Replaced before the length is chosen, so a surrogate comes out as EF BF BD.
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = U'\uFFFD';
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | (character >> 6));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | (character >> 12));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (character >> 18));
    out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

}  // namespace tallimer
