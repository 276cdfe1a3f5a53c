/*
 * Checks the music text by its results: the exact entries for a text, the settings it leaves
 * behind and the error number of a bad one. Tables of cases feed two parameterized tests, one
 * comparing entries and one expecting the stop; single tests cover what needs settings kept
 * between calls or entries collected before an error. Expected entries are written as kind, ticks
 * and divisor.
 */
#include "tune/music_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sample_tunes.h"
#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

constexpr auto kSound = ToneKind::kSound;
constexpr auto kGap = ToneKind::kGap;

// Settings come by reference, so that a test can read several texts in a row and look at what each
// one left.
std::vector<ToneEntry> entriesOf(std::string_view text, TuneSettings& settings) {
  std::vector<ToneEntry> entries;
  interpretMusicText(text, settings, [&](const ToneEntry& entry) { entries.push_back(entry); });
  return entries;
}

// Fresh settings for each text keep the table cases independent of one another.
std::vector<ToneEntry> entriesFromStart(std::string_view text) {
  TuneSettings settings;
  return entriesOf(text, settings);
}

struct TextCase {
  const char* text;
  std::vector<ToneEntry> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const TextCase& textCase, std::ostream* out) {
  *out << '"' << textCase.text << '"';
}

class MusicTextEntries : public testing::TestWithParam<TextCase> {};

TEST_P(MusicTextEntries, GivesTheseEntriesFromTheStartSettings) {
  EXPECT_EQ(entriesFromStart(GetParam().text), GetParam().expected) << GetParam().text;
}

// The same two notes in several spellings: blanks between and inside commands, lower case, a ";"
// after a number and "+" for "#". At tempo 75 and length 64 a note has 96000 / 4800 = 20 units,
// thus 30 ticks, and legato leaves no gap.
INSTANTIATE_TEST_SUITE_P(
    Alert, MusicTextEntries,
    testing::Values(TextCase{kTwoShortNotes, {{kSound, 30, 452}, {kSound, 30, 403}}},
                    TextCase{"MBT75MLL64O5EF#", {{kSound, 30, 452}, {kSound, 30, 403}}},
                    TextCase{" M B t 7 5 M L L 6 4 O 5 e f # ",
                             {{kSound, 30, 452}, {kSound, 30, 403}}},
                    TextCase{"mbt75;mll64;o5;ef+", {{kSound, 30, 452}, {kSound, 30, 403}}}));

// Start settings: octave 4, tempo 120, length 4 (200 units), normal articulation.
INSTANTIATE_TEST_SUITE_P(
    Articulation, MusicTextEntries,
    testing::Values(TextCase{"C", {{kSound, 262, 1139}, {kGap, 37, 18}}},
                    TextCase{"MSC", {{kSound, 225, 1139}, {kGap, 75, 18}}},
                    TextCase{"MLC", {{kSound, 300, 1139}}},
                    // 9 units: 7 of sound and 1 of gap, one unit is lost as described.
                    TextCase{"T200L53C", {{kSound, 10, 1139}, {kGap, 1, 18}}},
                    // 5 units: staccato 3 of sound, 1 of gap.
                    TextCase{"T255L64MSC", {{kSound, 4, 1139}, {kGap, 1, 18}}},
                    TextCase{"MNMLMSMNC", {{kSound, 262, 1139}, {kGap, 37, 18}}}));

// Lengths are rounded down to whole units before they become ticks: "C64" is 96000 / 7680 = 12
// units and 18 ticks. Three dots on 3000 units give 3000 + 1500 + 750 + 375 = 5625 units, or 8437
// ticks. The last case splits a dotted note: 300 units become 262 and 37, then 393 and 55 ticks.
INSTANTIATE_TEST_SUITE_P(LengthsAndDots, MusicTextEntries,
                         testing::Values(TextCase{"MLC8", {{kSound, 150, 1139}}},
                                         TextCase{"MLC0", {{kSound, 300, 1139}}},
                                         TextCase{"MLC64", {{kSound, 18, 1139}}},
                                         TextCase{"MLC1", {{kSound, 1200, 1139}}},
                                         TextCase{"MLC.", {{kSound, 450, 1139}}},
                                         TextCase{"MLC..", {{kSound, 525, 1139}}},
                                         TextCase{"MLC8.", {{kSound, 225, 1139}}},
                                         TextCase{"MLL1T32C...", {{kSound, 8437, 1139}}},
                                         TextCase{"C.", {{kSound, 393, 1139}, {kGap, 55, 18}}}));

// Besides the pitches, these pin that a sharp and the flat of the next letter share a divisor, and
// that ">" in octave 6 and "<" in octave 0 change nothing instead of stopping. In the last case
// the octave goes from 3 to 4, then down to 2.
INSTANTIATE_TEST_SUITE_P(
    PitchesAndOctaves, MusicTextEntries,
    testing::Values(TextCase{"MLO2C", {{kSound, 300, 4554}}},   // 262 Hz
                    TextCase{"MLO2A", {{kSound, 300, 2711}}},   // 440 Hz
                    TextCase{"MLO0C", {{kSound, 300, 18356}}},  // 65 Hz
                    TextCase{"MLO6B", {{kSound, 300, 150}}},    // 7902 Hz
                    TextCase{"MLC#D-C+",
                             {{kSound, 300, 1075}, {kSound, 300, 1075}, {kSound, 300, 1075}}},
                    TextCase{"MLB-A#", {{kSound, 300, 639}, {kSound, 300, 639}}},
                    TextCase{"MLO6>C", {{kSound, 300, 285}}},
                    TextCase{"MLO0<C", {{kSound, 300, 18356}}},
                    TextCase{"MLO3>C<<C", {{kSound, 300, 1139}, {kSound, 300, 4554}}}));

// N1 and N84 are the two ends of the range, C in octave 0 and B in octave 6. Rests stay one entry
// even in normal or staccato articulation, and P0 gives none, whereas N0 rests for the default
// length.
INSTANTIATE_TEST_SUITE_P(NumberedNotesAndRests, MusicTextEntries,
                         testing::Values(TextCase{"MLN1", {{kSound, 300, 18356}}},
                                         TextCase{"MLN37", {{kSound, 300, 2281}}},
                                         TextCase{"MLN84", {{kSound, 300, 150}}},
                                         TextCase{"N0", {{kSound, 300, 18}}},
                                         TextCase{"P4", {{kSound, 300, 18}}},
                                         TextCase{"MSP8", {{kSound, 150, 18}}}, TextCase{"P0", {}},
                                         TextCase{"", {}}, TextCase{"   ", {}}));

TEST(MusicText, NumberedNoteLeavesTheOctaveAlone) {
  TuneSettings settings;
  entriesOf("N1", settings);
  EXPECT_EQ(settings.octave, 4);
}

TEST(MusicText, AlertLeavesTheSettingsOfItsTextAndTheyCarryOver) {
  TuneSettings settings;
  // Staccato is set first so that the "ML" expected from the tune has something to replace.
  entriesOf("MS", settings);
  entriesOf(kTwoShortNotes, settings);
  EXPECT_EQ(settings, (TuneSettings{TuneMode::kBackground, 75, 64, 5, Articulation::kLegato}));
  EXPECT_EQ(entriesOf("e", settings), (std::vector<ToneEntry>{{kSound, 30, 452}}));
  // Articulation is not among these commands, so legato must survive them, and settings alone
  // produce no entries.
  EXPECT_EQ(entriesOf("MFT120L4O4", settings), std::vector<ToneEntry>{});
  EXPECT_EQ(settings, (TuneSettings{TuneMode::kForeground, 120, 4, 4, Articulation::kLegato}));
}

ErrorNumber stopNumberOfText(std::string_view text) {
  TuneSettings settings;
  return stopNumberOf([&] { entriesOf(text, settings); });
}

class MusicTextErrors : public testing::TestWithParam<const char*> {};

TEST_P(MusicTextErrors, StopsWithIllegalFunctionCall) {
  EXPECT_EQ(stopNumberOfText(GetParam()), kIllegalFunctionCall) << GetParam();
}

// "C;" fails because a ";" is dropped only after digits. The last two check the fold: code 0x80
// becomes 0x60, and 0x7B becomes 0x5B, neither of them a command.
INSTANTIATE_TEST_SUITE_P(NotACommand, MusicTextErrors,
                         testing::Values("H", "X", "#", "C;", "5", ".", "C!", "Z", "MLC@", "\x80",
                                         "\x61\x7B"));
// Values just outside each range, missing numbers, and "T-75", where the sign is no digit and so
// no number is found.
INSTANTIATE_TEST_SUITE_P(BadNumber, MusicTextErrors,
                         testing::Values("T", "TC", "T31", "T256", "T300", "L", "L0", "L65", "O",
                                         "O7", "N85", "P65", "P", "N", "C65", "C99", "T-75"));
// Five digits with a command behind them, six digits, and five digits spread out by blanks, which
// do not end a number.
INSTANTIATE_TEST_SUITE_P(TooManyDigits, MusicTextErrors,
                         testing::Values("T00075C", "T000075", "T0 0 0 7 5 C"));
// In "M " the blank is skipped, so it counts as a missing letter just like "M".
INSTANTIATE_TEST_SUITE_P(BadMode, MusicTextErrors, testing::Values("M", "MX", "M ", "MC", "M1"));
// The letter alone decides, whatever the octave: "O6B#" and "O0C-" would leave the range of
// pitches, but "B#" in octave 4 is refused as well.
INSTANTIATE_TEST_SUITE_P(NoSuchAccidental, MusicTextErrors,
                         testing::Values("B#", "E#", "C-", "F-", "e+", "b+", "O0C-", "O6B#",
                                         "MLO3f-"));

TEST(MusicText, FiveDigitsAreAllowedAtTheVeryEnd) {
  TuneSettings settings;
  entriesOf("T00075", settings);
  EXPECT_EQ(settings.tempo, 75);
  // Blanks do not count as digits, and a trailing one still counts as the end of the text.
  entriesOf("L0006 4 ", settings);
  EXPECT_EQ(settings.defaultLength, 64);
}

// The entries are collected outside the call, so that they outlive the stop. C and D arrive before
// "E#" is refused, and E itself gives no entry because its accidental is checked before it sounds.
TEST(MusicText, EntriesBeforeAnErrorAreHandedOver) {
  TuneSettings settings;
  std::vector<ToneEntry> entries;
  const ProgramStop stop = stopOf([&] {
    interpretMusicText("MLCDE#", settings,
                       [&](const ToneEntry& entry) { entries.push_back(entry); });
  });
  EXPECT_EQ(stop.currentError, kIllegalFunctionCall);
  EXPECT_EQ(entries, (std::vector<ToneEntry>{{kSound, 300, 1139}, {kSound, 300, 1015}}));
}

}  // namespace
}  // namespace tallimer
