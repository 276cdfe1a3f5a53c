/*
 * Turns a music text into tone entries in one pass from left to right. A reader yields folded
 * characters and numbers with the blanks skipped; the interpreter on top of it takes one command
 * at a time and either changes the caller's settings in place or computes a length and a divisor
 * from them and passes entries to the sink. So the order of commands matters: a setting applies to
 * the notes after it, and settings changed before an error stay changed.
 */
#include "tune/music_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "system/stop.h"
#include "tune/tick_timing.h"

namespace tallimer {
namespace {

// Divided by tempo times note length, this gives a length in units: 96000 / (120 * 4) = 200 for
// length 4 at tempo 120.
constexpr int kUnitsPerWholeAtTempoOne = 96000;
constexpr int kMostUnits = 65535;
constexpr int kMostTicks = 65535;
constexpr int kMostDigits = 4;
constexpr int kTopOctave = 6;

// Octave 6, C to B, in Hz; every other octave is derived by halving.
constexpr std::array<int, 12> kTopOctaveHz = {4186, 4435, 4699, 4978, 5274, 5588,
                                              5920, 6272, 6645, 7040, 7459, 7902};

[[noreturn]] void illegalFunctionCall() {
  stopWithError(kIllegalFunctionCall);
}

// Characters as the player reads them: blanks skipped, codes from 96 up
// folded down by 32 so that lower case counts as capitals.
class MusicReader {
 public:
  explicit MusicReader(std::string_view text) : text_(text) {}

  // Moves past blanks but not past the character it returns, so a caller that accepts it steps
  // over exactly one. The code is made unsigned first: as a signed char, codes from 128 up would
  // be negative and miss the fold.
  std::optional<char> peek() {
    while (position_ < text_.size() && text_[position_] == ' ') ++position_;
    if (position_ == text_.size()) return std::nullopt;
    auto code = static_cast<unsigned char>(text_[position_]);
    if (code >= 96) code -= 32;
    return static_cast<char>(code);
  }
  bool atEnd() { return !peek(); }
  char next() {
    // Needs a character to be there, as the result of peek is used unchecked: callers peek or test
    // for the end first.
    const char c = *peek();
    ++position_;
    return c;
  }
  bool skipIf(char wanted) {
    // At the end of the text peek is empty and compares unequal to any character, so the answer is
    // false.
    if (peek() != wanted) return false;
    ++position_;
    return true;
  }
  bool digitFollows() {
    const auto c = peek();
    return c && *c >= '0' && *c <= '9';
  }

  // A run of digits: four at most, five only at the very end of the text; a
  // ";" right after it is dropped.
  std::optional<int> number() {
    int value = 0;
    int digits = 0;
    while (digitFollows()) {
      if (digits == kMostDigits + 1) illegalFunctionCall();
      value = value * 10 + (next() - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    // "T00075" passes with five digits and gives 75; "T00075C" stops here because a command
    // follows.
    if (digits > kMostDigits && !atEnd()) illegalFunctionCall();
    skipIf(';');
    return value;
  }

  int requiredNumber(int lowest, int highest) {
    const auto value = number();
    if (!value || *value < lowest || *value > highest) illegalFunctionCall();
    return *value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

std::uint16_t ticksFor(int units) {
  // One unit is one and a half ticks, rounded down: 200 units give 300 ticks, 25 give 37.
  return static_cast<std::uint16_t>(std::min(units + units / 2, kMostTicks));
}

std::uint16_t divisorFor(int octave, int semitone) {
  const int top = kTopOctaveHz[semitone - 1];
  const int shift = kTopOctave - octave;
  // Adding half of the divisor before the shift rounds to the nearest: C in octave 2 is (4186 + 8)
  // >> 4 = 262. The top octave is taken apart, since a shift by -1 would be undefined.
  const int hz = shift == 0 ? top : (top + (1 << (shift - 1))) >> shift;
  return static_cast<std::uint16_t>(kTimerInputHz / hz);
}

int unitsFor(const TuneSettings& settings, int length) {
  return kUnitsPerWholeAtTempoOne / (settings.tempo * length);
}

// Semitones of the letters "A" to "G", C being 1.
constexpr std::array<int, 7> kLetterSemitones = {10, 12, 1, 3, 5, 6, 8};

class MusicInterpreter {
 public:
  MusicInterpreter(std::string_view text, TuneSettings& settings, const EntrySink& sink)
      : reader_(text), settings_(settings), sink_(sink) {}

  void run() {
    while (const auto command = reader_.peek()) {
      reader_.next();
      perform(*command);
    }
  }

 private:
  void perform(char command) {
    switch (command) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
        return noteByLetter(command);
      case 'M':
        return modeOrArticulation();
      case 'T':
        settings_.tempo = reader_.requiredNumber(32, 255);
        return;
      case 'L':
        settings_.defaultLength = reader_.requiredNumber(1, 64);
        return;
      case 'O':
        settings_.octave = reader_.requiredNumber(0, kTopOctave);
        return;
      case 'N':
        return noteByNumber();
      case 'P':
        return restOf(reader_.requiredNumber(0, 64));
      case '<':
        settings_.octave = std::max(settings_.octave - 1, 0);
        return;
      case '>':
        settings_.octave = std::min(settings_.octave + 1, kTopOctave);
        return;
      default:
        illegalFunctionCall();  // "X" among them: there is no caller-held text
    }
  }

  void modeOrArticulation() {
    if (reader_.atEnd()) illegalFunctionCall();
    switch (reader_.next()) {
      case 'F':
        settings_.mode = TuneMode::kForeground;
        return;
      case 'B':
        settings_.mode = TuneMode::kBackground;
        return;
      case 'L':
        settings_.articulation = Articulation::kLegato;
        return;
      case 'N':
        settings_.articulation = Articulation::kNormal;
        return;
      case 'S':
        settings_.articulation = Articulation::kStaccato;
        return;
      default:
        illegalFunctionCall();
    }
  }

  void noteByLetter(char letter) {
    int semitone = kLetterSemitones[letter - 'A'];
    if (reader_.skipIf('#') || reader_.skipIf('+')) {
      // Besides refusing these sharps, and the flats below, the checks keep the semitone within 1
      // to 12, which divisorFor needs for its table index.
      if (letter == 'B' || letter == 'E') illegalFunctionCall();
      ++semitone;
    } else if (reader_.skipIf('-')) {
      if (letter == 'C' || letter == 'F') illegalFunctionCall();
      --semitone;
    }
    int length = settings_.defaultLength;
    if (reader_.digitFollows()) {
      const int given = *reader_.number();
      if (given > 64) illegalFunctionCall();
      // A length of 0 counts as none given and leaves the default in place.
      if (given != 0) length = given;
    }
    sound(withDots(unitsFor(settings_, length)), divisorFor(settings_.octave, semitone));
  }

  int withDots(int units) {
    int addition = units;
    // Each dot adds half of the addition before it: 200 units with two dots become 200 + 100 + 50
    // = 350.
    while (reader_.skipIf('.')) {
      addition /= 2;
      units += addition;
      if (units > kMostUnits) illegalFunctionCall();
    }
    return units;
  }

  void noteByNumber() {
    const int number = reader_.requiredNumber(0, 84);
    if (number == 0) return restOf(settings_.defaultLength);
    // Numbers count up from C in octave 0, so 37 gives octave 3, semitone 1. The octave setting is
    // neither read nor changed.
    const int octave = (number - 1) / 12;
    const int semitone = (number - 1) % 12 + 1;
    sound(unitsFor(settings_, settings_.defaultLength), divisorFor(octave, semitone));
  }

  // Goes past sound, so the articulation never splits a rest.
  void restOf(int length) {
    if (length == 0) return;
    sink_({ToneKind::kSound, ticksFor(unitsFor(settings_, length)), kSilentDivisor});
  }

  // Splits a note by articulation: 200 units become 175 and 25 when normal, 150 and 50 when
  // staccato. Each part is rounded down separately, so the two can add up to less than the whole.
  void sound(int units, std::uint16_t divisor) {
    int sounding = units;
    int gap = 0;
    if (settings_.articulation == Articulation::kNormal) {
      sounding = 7 * units / 8;
      gap = units / 8;
    } else if (settings_.articulation == Articulation::kStaccato) {
      sounding = 3 * units / 4;
      gap = units / 4;
    }
    sink_({ToneKind::kSound, ticksFor(std::max(sounding, 1)), divisor});
    // A short note can have no gap: 5 units in normal articulation leave 5 / 8 = 0, and no entry
    // is handed over for it.
    if (gap > 0) sink_({ToneKind::kGap, ticksFor(gap), kSilentDivisor});
  }

  MusicReader reader_;
  TuneSettings& settings_;
  const EntrySink& sink_;
};

}  // namespace

void interpretMusicText(std::string_view text, TuneSettings& settings, const EntrySink& sink) {
  MusicInterpreter(text, settings, sink).run();
}

}  // namespace tallimer
