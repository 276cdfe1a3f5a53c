#include "console/display_text.h"

#include <optional>
#include <string>

#include "console/composition.h"
#include "console/cp437.h"
#include "console/unicode_locale.h"

namespace tallimer {
namespace {

// The bidirectional controls (Unicode's Bidi_Control property). The C library
// gives them no columns, as if they joined the character before them, but a
// terminal that follows them reorders the rest of the row: they count as
// controls and never reach it.
bool isBidiControl(char32_t character) {
  return character == 0x061C || character == 0x200E || character == 0x200F ||
         (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}

struct Utf8Lead {
  std::size_t continuations;
  char32_t bits;
  unsigned char lowestSecond;  // limits that rule out overlong forms and surrogates
  unsigned char highestSecond;
};

std::optional<Utf8Lead> utf8Lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{1, lead & 0x1Fu, 0x80, 0xBF};
  if (lead == 0xE0) return Utf8Lead{2, 0x00, 0xA0, 0xBF};
  if (lead == 0xED) return Utf8Lead{2, 0x0D, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return Utf8Lead{2, lead & 0x0Fu, 0x80, 0xBF};
  if (lead == 0xF0) return Utf8Lead{3, 0x00, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return Utf8Lead{3, lead & 0x07u, 0x80, 0xBF};
  if (lead == 0xF4) return Utf8Lead{3, 0x04, 0x80, 0x8F};
  return std::nullopt;
}

DisplayChar fromByte(std::uint8_t code) {
  if (isDisplayControl(code)) return DisplayChar{U' ', code};
  return DisplayChar{cp437ToUnicode(code), 0};
}

}  // namespace

bool isDisplayControl(std::uint8_t code) {
  switch (code) {
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 28:
    case 29:
    case 30:
    case 31:
      return true;
    default:
      return false;
  }
}

int displayColumns(char32_t character) {
  if (character < 0x20 || character == 0x7F) return -1;
  if (character < 0x7F) return 1;  // no call for ASCII, the common case
  if (isBidiControl(character)) return -1;
  return libraryColumns(character);
}

bool isOneColumnPrintable(char32_t character) {
  return displayColumns(character) == 1;
}

Utf8Scan scanUtf8(std::string_view bytes) {
  const std::optional<Utf8Lead> lead = utf8Lead(static_cast<unsigned char>(bytes[0]));
  if (!lead) return {ScanStatus::kInvalid, 1, 0};
  char32_t character = lead->bits;
  for (std::size_t i = 1; i <= lead->continuations; ++i) {
    if (i >= bytes.size()) return {ScanStatus::kIncomplete, i, 0};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const unsigned char lowest = i == 1 ? lead->lowestSecond : 0x80;
    const unsigned char highest = i == 1 ? lead->highestSecond : 0xBF;
    if (byte < lowest || byte > highest) return {ScanStatus::kInvalid, i, 0};
    character = (character << 6) | (byte & 0x3Fu);
  }
  return {ScanStatus::kComplete, lead->continuations + 1, character};
}

std::vector<DisplayChar> toDisplayChars(std::string_view bytes) {
  std::vector<DisplayChar> characters;
  characters.reserve(bytes.size());
  // A run of valid UTF-8 (printable ASCII included) is composed as one text of
  // code points once it holds a mark; the bytes around it that are not UTF-8
  // (code-page bytes, controls) are left out of it.
  std::u32string run;
  bool runHoldsMark = false;
  const auto endRun = [&] {
    if (runHoldsMark) run = composeCanonically(run);
    for (const char32_t character : run) {
      characters.push_back(DisplayChar{displayColumns(character) >= 0 ? character : U'\uFFFD', 0});
    }
    run.clear();
    runHoldsMark = false;
  };
  while (!bytes.empty()) {
    const auto byte = static_cast<std::uint8_t>(bytes[0]);
    if (byte >= 0x20 && byte < 0x7F) {
      run += static_cast<char32_t>(byte);
      bytes.remove_prefix(1);
    } else if (const Utf8Scan scan = scanUtf8(bytes); scan.status == ScanStatus::kComplete) {
      run += scan.character;
      runHoldsMark = runHoldsMark || displayColumns(scan.character) == 0;
      bytes.remove_prefix(scan.length);
    } else {
      endRun();
      characters.push_back(fromByte(byte));
      bytes.remove_prefix(1);
    }
  }
  endRun();
  return characters;
}

void appendUtf8(std::string& out, char32_t character) {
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
