#include "console/key_decoder.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "text/utf8.h"

// Terminals send an extended key as an escape sequence; the program expects
// the PC's code 0 and scan code. The sequences below are those of xterm and
// its followers (VTE, konsole), the Linux console, tmux, screen, rxvt and the
// VT220, in their CSI (ESC [) and SS3 (ESC O) forms. A modifier parameter
// (ESC [ 1 ; 5 A) selects the PC's Shift, Ctrl or Alt code for that key; when
// several modifiers are held, Alt wins over Ctrl and Ctrl over Shift, as in
// the PC keyboard BIOS. The PC has no Shift code for its cursor keys, so Shift
// gives the plain code there. A PC code that the key poll drops (Ctrl-Up,
// Alt-Left, ...) gives an empty keystroke, as on the PC.

namespace tallimer {
namespace {

constexpr char kEscape = '\x1b';
// The key of a typed character that code page 437 lacks (the euro sign, an
// emoji) and of a byte that is no UTF-8: ASCII's substitute character, so that
// the key still answers, as any key does, and is no letter.
constexpr unsigned char kSubstitute = 0x1A;
// No key's sequence is longer. A longer one is no key; while it is still
// arriving it is cut down to a marker that can never name a key, so that a
// stream of parameter bytes cannot make it grow without end.
constexpr std::size_t kMaxSequenceLength = 32;
constexpr std::string_view kOverlongSequenceMarker = "\x1b[?";

// The PC's scan codes of one key, plain and with each modifier.
struct PcCodes {
  int plain;
  int shift;
  int ctrl;
  int alt;
};

constexpr PcCodes functionKey(int number) {
  if (number == 11) return {133, 135, 137, 139};
  if (number == 12) return {134, 136, 138, 140};
  return {58 + number, 83 + number, 93 + number, 103 + number};
}

constexpr PcCodes kHome{71, 71, 119, 151};
constexpr PcCodes kUp{72, 72, 141, 152};
constexpr PcCodes kPageUp{73, 73, 132, 153};
constexpr PcCodes kLeft{75, 75, 115, 155};
constexpr PcCodes kRight{77, 77, 116, 157};
constexpr PcCodes kEnd{79, 79, 117, 159};
constexpr PcCodes kDown{80, 80, 145, 160};
constexpr PcCodes kPageDown{81, 81, 118, 161};
constexpr PcCodes kInsert{82, 82, 146, 162};
constexpr PcCodes kDelete{83, 83, 147, 163};
constexpr PcCodes kBackTab{15, 15, 148, 165};

// Modifier bits as xterm encodes them: the parameter is 1 plus these.
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;
constexpr unsigned kMeta = 8;
constexpr int kMaxModifierParameter = 16;

int scanCodeFor(const PcCodes& key, unsigned modifiers) {
  if (modifiers & (kAlt | kMeta)) return key.alt;
  if (modifiers & kCtrl) return key.ctrl;
  if (modifiers & kShift) return key.shift;
  return key.plain;
}

// The extended codes that the key poll passes on; it drops every other one.
bool pollKeyAccepts(int scanCode) {
  return scanCode == 3 || scanCode == 15 || (scanCode >= 16 && scanCode <= 25) ||
         (scanCode >= 30 && scanCode <= 38) || (scanCode >= 44 && scanCode <= 50) ||
         (scanCode >= 59 && scanCode <= 68) || (scanCode >= 71 && scanCode <= 73) ||
         scanCode == 75 || scanCode == 77 || (scanCode >= 79 && scanCode <= 140);
}

Keystroke extendedKey(int scanCode) {
  if (!pollKeyAccepts(scanCode)) return Keystroke{};
  Text text(2, '\0');
  text[1] = static_cast<char>(scanCode);
  return Keystroke{text};
}

Keystroke characterKey(unsigned char code) {
  return Keystroke{Text(1, static_cast<char>(code))};
}

Keystroke singleByteKey(unsigned char byte) {
  if (byte == 0) return extendedKey(3);         // Ctrl-Space and Ctrl-@ send NUL
  if (byte == 0x7F) return characterKey(0x08);  // Backspace
  if (byte == '\n') return characterKey('\r');  // Enter, which the terminal turns into LF
  return characterKey(byte);
}

// Alt with a letter, a digit, "-" or "=" has a PC code; Alt with anything else has none.
Keystroke altKey(unsigned char byte) {
  constexpr std::array<std::string_view, 3> kLetterRows = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr std::array<int, 3> kRowStarts = {16, 30, 44};
  constexpr std::string_view kDigitRow = "1234567890-=";
  const char upper =
      (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 32) : static_cast<char>(byte);
  for (std::size_t row = 0; row < kLetterRows.size(); ++row) {
    const std::size_t column = kLetterRows[row].find(upper);
    if (column != std::string_view::npos)
      return extendedKey(kRowStarts[row] + static_cast<int>(column));
  }
  const std::size_t column = kDigitRow.find(upper);
  if (column != std::string_view::npos) return extendedKey(120 + static_cast<int>(column));
  return Keystroke{};
}

// One keystroke taken from the front of the bytes and how many bytes it used.
struct Decoded {
  std::size_t length;
  Keystroke key;
};
// No value: the bytes are the start of a sequence that may still complete.
using DecodeResult = std::optional<Decoded>;

// ---- UTF-8 ----

DecodeResult decodeUtf8(std::string_view bytes) {
  const Utf8Scan scan = scanUtf8(bytes);
  if (scan.status == ScanStatus::kIncomplete) return std::nullopt;
  if (scan.status == ScanStatus::kInvalid) return Decoded{scan.length, characterKey(kSubstitute)};
  const int code = cp437FromUnicode(scan.character);
  if (code < 0) return Decoded{scan.length, characterKey(kSubstitute)};
  return Decoded{scan.length, characterKey(static_cast<unsigned char>(code))};
}

// ---- Control sequences ----

struct SequenceScan {
  ScanStatus status;
  std::size_t length;  // for an invalid one, up to the byte that broke it off
  std::string_view parameters;
  char final;
};

// rxvt ends its Shift-modified keys with "$", otherwise an intermediate byte.
bool isFinalByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || byte == '$';
}

// Parameter and intermediate bytes, then one final byte; any other byte breaks the sequence off.
SequenceScan scanControlSequence(std::string_view bytes, std::size_t start) {
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (isFinalByte(byte)) {
      return {ScanStatus::kComplete, i + 1, bytes.substr(start, i - start), bytes[i]};
    }
    if (byte >= 0x20 && byte <= 0x3F) continue;
    return {ScanStatus::kInvalid, i, {}, 0};
  }
  return {ScanStatus::kIncomplete, bytes.size(), {}, 0};
}

// Numbers separated by ";", an empty one counting as 0; no value for anything else.
std::optional<std::vector<int>> parseParameters(std::string_view text) {
  constexpr int kLargestParameter = 9999;
  std::vector<int> values;
  if (text.empty()) return values;
  values.push_back(0);
  for (const char c : text) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      values.back() = values.back() * 10 + (c - '0');
      if (values.back() > kLargestParameter) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return values;
}

std::optional<unsigned> modifiersFromParameter(int parameter) {
  if (parameter == 0) return 0u;  // left out: no modifier
  if (parameter < 1 || parameter > kMaxModifierParameter) return std::nullopt;
  return static_cast<unsigned>(parameter - 1);
}

// A key named by its final byte takes its modifier as "m" or "1;m".
std::optional<unsigned> finalKeyModifiers(const std::vector<int>& parameters) {
  if (parameters.empty()) return 0u;
  if (parameters.size() == 1) return modifiersFromParameter(parameters[0]);
  if (parameters.size() == 2 && parameters[0] <= 1) return modifiersFromParameter(parameters[1]);
  return std::nullopt;
}

const PcCodes* keyForFinal(char final) {
  switch (final) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'Z':
      return &kBackTab;
    default:
      break;
  }
  static constexpr std::array<PcCodes, 4> kFirstFunctionKeys = {functionKey(1), functionKey(2),
                                                                functionKey(3), functionKey(4)};
  if (final >= 'P' && final <= 'S')
    return &kFirstFunctionKeys[static_cast<std::size_t>(final - 'P')];
  return nullptr;
}

Keystroke finalKey(const std::vector<int>& parameters, char final, unsigned extraModifiers) {
  const PcCodes* key = keyForFinal(final);
  const std::optional<unsigned> modifiers = finalKeyModifiers(parameters);
  if (key == nullptr || !modifiers) return Keystroke{};
  return extendedKey(scanCodeFor(*key, *modifiers | extraModifiers));
}

// rxvt sends the cursor keys with a lower-case final: Shift after CSI, Ctrl after SS3.
std::optional<Keystroke> rxvtCursorKey(const std::vector<int>& parameters, char final,
                                       unsigned modifiers) {
  if (final < 'a' || final > 'd' || !parameters.empty()) return std::nullopt;
  return finalKey(parameters, static_cast<char>(final - 'a' + 'A'), modifiers);
}

struct NumberedKey {
  int number;
  PcCodes key;
  unsigned impliedModifiers;  // the Linux console and rxvt send Shift-F3 to Shift-F10 as F13 to F20
};

constexpr std::array<NumberedKey, 28> kNumberedKeys = {{
    {1, kHome, 0},
    {2, kInsert, 0},
    {3, kDelete, 0},
    {4, kEnd, 0},
    {5, kPageUp, 0},
    {6, kPageDown, 0},
    {7, kHome, 0},
    {8, kEnd, 0},
    {11, functionKey(1), 0},
    {12, functionKey(2), 0},
    {13, functionKey(3), 0},
    {14, functionKey(4), 0},
    {15, functionKey(5), 0},
    {17, functionKey(6), 0},
    {18, functionKey(7), 0},
    {19, functionKey(8), 0},
    {20, functionKey(9), 0},
    {21, functionKey(10), 0},
    {23, functionKey(11), 0},
    {24, functionKey(12), 0},
    {25, functionKey(3), kShift},
    {26, functionKey(4), kShift},
    {28, functionKey(5), kShift},
    {29, functionKey(6), kShift},
    {31, functionKey(7), kShift},
    {32, functionKey(8), kShift},
    {33, functionKey(9), kShift},
    {34, functionKey(10), kShift},
}};

// The rxvt endings that carry the modifiers themselves.
std::optional<unsigned> numberedKeyEnding(char final) {
  switch (final) {
    case '~':
      return 0u;
    case '$':
      return kShift;
    case '^':
      return kCtrl;
    case '@':
      return kCtrl | kShift;
    default:
      return std::nullopt;
  }
}

// ESC [ n ~ and ESC [ n ; m ~.
std::optional<Keystroke> numberedKey(const std::vector<int>& parameters, char final) {
  const std::optional<unsigned> endingModifiers = numberedKeyEnding(final);
  if (!endingModifiers) return std::nullopt;
  if (parameters.empty() || parameters.size() > 2) return Keystroke{};
  const std::optional<unsigned> modifiers =
      modifiersFromParameter(parameters.size() == 2 ? parameters[1] : 0);
  if (!modifiers) return Keystroke{};
  for (const NumberedKey& entry : kNumberedKeys) {
    if (entry.number == parameters[0]) {
      return extendedKey(
          scanCodeFor(entry.key, *modifiers | *endingModifiers | entry.impliedModifiers));
    }
  }
  return Keystroke{};
}

Keystroke csiKey(std::string_view parameterText, char final) {
  const std::optional<std::vector<int>> parameters = parseParameters(parameterText);
  if (!parameters) return Keystroke{};
  if (std::optional<Keystroke> key = numberedKey(*parameters, final)) return *key;
  if (std::optional<Keystroke> key = rxvtCursorKey(*parameters, final, kShift)) return *key;
  return finalKey(*parameters, final, 0);
}

// A numeric keypad in application mode sends SS3 and a letter for each of its keys.
std::optional<Keystroke> keypadKey(char final) {
  constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxy";
  constexpr std::string_view kKeypadCharacters = "*+,-./0123456789";
  if (final == 'M') return characterKey('\r');
  if (final == 'X') return characterKey('=');
  const std::size_t index = kKeypadFinals.find(final);
  if (index == std::string_view::npos) return std::nullopt;
  return characterKey(static_cast<unsigned char>(kKeypadCharacters[index]));
}

Keystroke ss3Key(std::string_view parameterText, char final) {
  const std::optional<std::vector<int>> parameters = parseParameters(parameterText);
  if (!parameters) return Keystroke{};
  if (parameters->empty()) {
    if (std::optional<Keystroke> key = keypadKey(final)) return *key;
  }
  if (std::optional<Keystroke> key = rxvtCursorKey(*parameters, final, kCtrl)) return *key;
  if (final == 'Z') return Keystroke{};  // back tab comes only as CSI
  return finalKey(*parameters, final, 0);
}

DecodeResult decodeSequence(std::string_view bytes, Keystroke (*keyFor)(std::string_view, char)) {
  const SequenceScan scan = scanControlSequence(bytes, 2);
  if (scan.status == ScanStatus::kIncomplete) return std::nullopt;
  // Too long for any key, however it arrived (see kMaxSequenceLength).
  if (scan.status == ScanStatus::kInvalid || scan.length > kMaxSequenceLength) {
    return Decoded{scan.length, Keystroke{}};
  }
  return Decoded{scan.length, keyFor(scan.parameters, scan.final)};
}

// The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
DecodeResult decodeLinuxFunctionKey(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto final = static_cast<unsigned char>(bytes[3]);
  if (final < 0x40 || final > 0x7E) return Decoded{3, Keystroke{}};
  if (final < 'A' || final > 'E') return Decoded{4, Keystroke{}};
  return Decoded{4, extendedKey(functionKey(final - 'A' + 1).plain)};
}

DecodeResult decodeEscape(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    if (bytes.size() > 2 && bytes[2] == '[') return decodeLinuxFunctionKey(bytes);
    return decodeSequence(bytes, csiKey);
  }
  if (second == 'O') return decodeSequence(bytes, ss3Key);
  // Esc pressed twice: the first is a key of its own.
  if (second == kEscape) return Decoded{1, characterKey(kEscape)};
  if (second >= 0x80) {
    // Alt with a character beyond ASCII: the PC has no code for it.
    const std::optional<Decoded> character = decodeUtf8(bytes.substr(1));
    if (!character) return std::nullopt;
    return Decoded{1 + character->length, Keystroke{}};
  }
  return Decoded{2, altKey(second)};
}

DecodeResult decodeFront(std::string_view bytes) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first == kEscape) return decodeEscape(bytes);
  if (first >= 0x80) return decodeUtf8(bytes);
  return Decoded{1, singleByteKey(first)};
}

// What a sequence that stopped halfway stands for: a character cut off is a
// byte that is no UTF-8; an escape sequence cut off is no key.
Keystroke timedOutKey(std::string_view partial) {
  if (partial == "\x1b") return characterKey(kEscape);
  if (partial == "\x1bO") return altKey('O');  // SS3 never came: Alt with "O"
  if (static_cast<unsigned char>(partial[0]) >= 0x80) return characterKey(kSubstitute);
  return Keystroke{};
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs) {
  resolveTimedOutSequence(nowMs);
  if (bytes.empty()) return;
  pending_.append(bytes);
  pendingSinceMs_ = nowMs;
  decodeCompleteKeystrokes();
  if (pending_.size() > kMaxSequenceLength) pending_ = kOverlongSequenceMarker;
}

std::optional<Keystroke> KeyDecoder::take(std::int64_t nowMs) {
  resolveTimedOutSequence(nowMs);
  if (ready_.empty()) return std::nullopt;
  Keystroke key = std::move(ready_.front());
  ready_.pop_front();
  return key;
}

bool KeyDecoder::keystrokeReady(std::int64_t nowMs) const {
  return !ready_.empty() || (!pending_.empty() && nowMs >= pendingSinceMs_ + kEscapeTimeoutMs);
}

std::optional<std::int64_t> KeyDecoder::deadline() const {
  if (!ready_.empty()) return pendingSinceMs_;
  if (pending_.empty()) return std::nullopt;
  return pendingSinceMs_ + kEscapeTimeoutMs;
}

void KeyDecoder::decodeCompleteKeystrokes() {
  const std::string_view bytes = pending_;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const DecodeResult decoded = decodeFront(bytes.substr(position));
    if (!decoded) break;
    ready_.push_back(decoded->key);
    position += decoded->length;
  }
  pending_.erase(0, position);
}

void KeyDecoder::resolveTimedOutSequence(std::int64_t nowMs) {
  if (pending_.empty() || nowMs < pendingSinceMs_ + kEscapeTimeoutMs) return;
  ready_.push_back(timedOutKey(pending_));
  pending_.clear();
}

}  // namespace tallimer
