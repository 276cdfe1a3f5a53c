#include "console/display_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "console/cp437.h"

namespace tallimer {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters a terminal shows in no column (combining marks, joiners, format
// and bidirectional controls, variation selectors) or that it does not show
// as one printable cell (C1 controls, separators, private use,
// noncharacters). Sorted; looked up by binary search, no locale needed.
constexpr std::array kNotOneColumnNarrow = {
    Range{0x0080, 0x009F}, Range{0x0300, 0x036F}, Range{0x0483, 0x0489}, Range{0x0591, 0x05BD},
    Range{0x05BF, 0x05BF}, Range{0x05C1, 0x05C2}, Range{0x05C4, 0x05C5}, Range{0x05C7, 0x05C7},
    Range{0x0600, 0x0605}, Range{0x0610, 0x061A}, Range{0x061C, 0x061C}, Range{0x064B, 0x065F},
    Range{0x0670, 0x0670}, Range{0x06D6, 0x06DD}, Range{0x06DF, 0x06E4}, Range{0x06E7, 0x06E8},
    Range{0x06EA, 0x06ED}, Range{0x070F, 0x070F}, Range{0x0711, 0x0711}, Range{0x0730, 0x074A},
    Range{0x07A6, 0x07B0}, Range{0x07EB, 0x07F3}, Range{0x07FD, 0x07FD}, Range{0x0816, 0x082D},
    Range{0x0859, 0x085B}, Range{0x0890, 0x089F}, Range{0x08CA, 0x0903}, Range{0x093A, 0x093C},
    Range{0x093E, 0x094F}, Range{0x0951, 0x0957}, Range{0x0962, 0x0963}, Range{0x0981, 0x0983},
    Range{0x09BC, 0x09BC}, Range{0x09BE, 0x09CD}, Range{0x09D7, 0x09D7}, Range{0x09E2, 0x09E3},
    Range{0x09FE, 0x09FE}, Range{0x0A01, 0x0A03}, Range{0x0A3C, 0x0A51}, Range{0x0A70, 0x0A71},
    Range{0x0A75, 0x0A75}, Range{0x0A81, 0x0A83}, Range{0x0ABC, 0x0ABC}, Range{0x0ABE, 0x0ACD},
    Range{0x0AE2, 0x0AE3}, Range{0x0AFA, 0x0AFF}, Range{0x0B01, 0x0B03}, Range{0x0B3C, 0x0B3C},
    Range{0x0B3E, 0x0B57}, Range{0x0B62, 0x0B63}, Range{0x0B82, 0x0B82}, Range{0x0BBE, 0x0BCD},
    Range{0x0BD7, 0x0BD7}, Range{0x0C00, 0x0C04}, Range{0x0C3C, 0x0C3C}, Range{0x0C3E, 0x0C56},
    Range{0x0C62, 0x0C63}, Range{0x0C81, 0x0C83}, Range{0x0CBC, 0x0CBC}, Range{0x0CBE, 0x0CD6},
    Range{0x0CE2, 0x0CE3}, Range{0x0CF3, 0x0CF3}, Range{0x0D00, 0x0D03}, Range{0x0D3B, 0x0D3C},
    Range{0x0D3E, 0x0D4D}, Range{0x0D57, 0x0D57}, Range{0x0D62, 0x0D63}, Range{0x0D81, 0x0D83},
    Range{0x0DCA, 0x0DDF}, Range{0x0DF2, 0x0DF3}, Range{0x0E31, 0x0E31}, Range{0x0E34, 0x0E3A},
    Range{0x0E47, 0x0E4E}, Range{0x0EB1, 0x0EB1}, Range{0x0EB4, 0x0EBC}, Range{0x0EC8, 0x0ECE},
    Range{0x0F18, 0x0F19}, Range{0x0F35, 0x0F35}, Range{0x0F37, 0x0F37}, Range{0x0F39, 0x0F39},
    Range{0x0F3E, 0x0F3F}, Range{0x0F71, 0x0F84}, Range{0x0F86, 0x0F87}, Range{0x0F8D, 0x0FBC},
    Range{0x0FC6, 0x0FC6}, Range{0x102B, 0x103E}, Range{0x1056, 0x1059}, Range{0x105E, 0x1060},
    Range{0x1062, 0x1064}, Range{0x1067, 0x106D}, Range{0x1071, 0x1074}, Range{0x1082, 0x108D},
    Range{0x108F, 0x108F}, Range{0x109A, 0x109D}, Range{0x1160, 0x11FF}, Range{0x135D, 0x135F},
    Range{0x1712, 0x1715}, Range{0x1732, 0x1734}, Range{0x1752, 0x1753}, Range{0x1772, 0x1773},
    Range{0x17B4, 0x17D3}, Range{0x17DD, 0x17DD}, Range{0x180B, 0x180F}, Range{0x1885, 0x1886},
    Range{0x18A9, 0x18A9}, Range{0x1920, 0x193B}, Range{0x1A17, 0x1A1B}, Range{0x1A55, 0x1A7F},
    Range{0x1AB0, 0x1AFF}, Range{0x1B00, 0x1B04}, Range{0x1B34, 0x1B44}, Range{0x1B6B, 0x1B73},
    Range{0x1B80, 0x1B82}, Range{0x1BA1, 0x1BAD}, Range{0x1BE6, 0x1BF3}, Range{0x1C24, 0x1C37},
    Range{0x1CD0, 0x1CF9}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F}, Range{0x2028, 0x202E},
    Range{0x2060, 0x206F}, Range{0x20D0, 0x20FF}, Range{0x2CEF, 0x2CF1}, Range{0x2D7F, 0x2D7F},
    Range{0x2DE0, 0x2DFF}, Range{0xA66F, 0xA672}, Range{0xA674, 0xA67D}, Range{0xA69E, 0xA69F},
    Range{0xA6F0, 0xA6F1}, Range{0xA802, 0xA802}, Range{0xA806, 0xA806}, Range{0xA80B, 0xA80B},
    Range{0xA823, 0xA827}, Range{0xA82C, 0xA82C}, Range{0xA880, 0xA881}, Range{0xA8B4, 0xA8C5},
    Range{0xA8E0, 0xA8F1}, Range{0xA8FF, 0xA8FF}, Range{0xA926, 0xA92D}, Range{0xA947, 0xA953},
    Range{0xA980, 0xA983}, Range{0xA9B3, 0xA9C0}, Range{0xA9E5, 0xA9E5}, Range{0xAA29, 0xAA36},
    Range{0xAA43, 0xAA43}, Range{0xAA4C, 0xAA4D}, Range{0xAA7B, 0xAA7D}, Range{0xAAB0, 0xAAC1},
    Range{0xAAEB, 0xAAEF}, Range{0xAAF5, 0xAAF6}, Range{0xABE3, 0xABED}, Range{0xD7B0, 0xD7FF},
    Range{0xE000, 0xF8FF}, Range{0xFB1E, 0xFB1E}, Range{0xFDD0, 0xFDEF}, Range{0xFE00, 0xFE0F},
    Range{0xFE20, 0xFE2F}, Range{0xFEFF, 0xFEFF}, Range{0xFFF0, 0xFFFB}, Range{0xFFFE, 0xFFFF},
};

// Characters terminals draw two columns wide (East Asian wide and
// full-width, most emoji). A doubtful range is listed rather than left out:
// a wide character taken for a narrow one would shift the rest of the row.
constexpr std::array kWide = {
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},
    Range{0x23E9, 0x23EC},   Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},
    Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},   Range{0x2648, 0x2653},
    Range{0x267F, 0x267F},   Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},
    Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},   Range{0x26C4, 0x26C5},
    Range{0x26CE, 0x26CE},   Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},
    Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},   Range{0x26FA, 0x26FA},
    Range{0x26FD, 0x26FD},   Range{0x2705, 0x2705},   Range{0x270A, 0x270B},
    Range{0x2728, 0x2728},   Range{0x274C, 0x274C},   Range{0x274E, 0x274E},
    Range{0x2753, 0x2755},   Range{0x2757, 0x2757},   Range{0x2795, 0x2797},
    Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},   Range{0x2B1B, 0x2B1C},
    Range{0x2B50, 0x2B50},   Range{0x2B55, 0x2B55},   Range{0x2E80, 0x303E},
    Range{0x3041, 0x33FF},   Range{0x3400, 0x4DBF},   Range{0x4E00, 0xA4CF},
    Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},
    Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE6F},   Range{0xFF00, 0xFF60},
    Range{0xFFE0, 0xFFE6},   Range{0x16FE0, 0x16FFF}, Range{0x17000, 0x18DFF},
    Range{0x1AFF0, 0x1B2FF}, Range{0x1F000, 0x1F02F}, Range{0x1F0A0, 0x1F0FF},
    Range{0x1F18E, 0x1F18E}, Range{0x1F191, 0x1F19A}, Range{0x1F1E6, 0x1F1FF},
    Range{0x1F200, 0x1F2FF}, Range{0x1F300, 0x1F64F}, Range{0x1F680, 0x1F6FF},
    Range{0x1F7E0, 0x1F7EB}, Range{0x1F900, 0x1F9FF}, Range{0x1FA70, 0x1FAFF},
    Range{0x20000, 0x3FFFD},
};

template <std::size_t N>
bool inRanges(const std::array<Range, N>& ranges, char32_t character) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), character,
                       [](char32_t value, const Range& range) { return value < range.first; });
  return after != ranges.begin() && character <= std::prev(after)->last;
}

bool isNoncharacterOrBeyondIdeographs(char32_t character) {
  if ((character & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF of every plane
  // Planes 4 and up hold no printable character: unassigned, tags,
  // variation selectors, private use.
  return character >= 0x40000;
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

bool isOneColumnPrintable(char32_t character) {
  if (character < 0x20 || character == 0x7F) return false;
  if (character < 0x7F) return true;
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return false;
  if (isNoncharacterOrBeyondIdeographs(character)) return false;
  return !inRanges(kNotOneColumnNarrow, character) && !inRanges(kWide, character);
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
  while (!bytes.empty()) {
    if (const Utf8Scan scan = scanUtf8(bytes); scan.status == ScanStatus::kComplete) {
      const char32_t glyph = isOneColumnPrintable(scan.character) ? scan.character : U'\uFFFD';
      characters.push_back(DisplayChar{glyph, 0});
      bytes.remove_prefix(scan.length);
    } else {
      characters.push_back(fromByte(static_cast<std::uint8_t>(bytes[0])));
      bytes.remove_prefix(1);
    }
  }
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
