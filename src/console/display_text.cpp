#include "console/display_text.h"

#include <string>

#include "console/composition.h"
#include "console/cp437.h"
#include "text/unicode_locale.h"
#include "text/utf8.h"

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

}  // namespace tallimer
