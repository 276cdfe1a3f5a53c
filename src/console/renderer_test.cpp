/*
 * Checks the renderer's byte strings from two sides. Most tests feed them to a replayed terminal
 * and compare its cells, cursor and faults with the Screen model; others compare the exact bytes
 * or cap their number, so that a frame that looks right but costs too much fails too. The usual
 * path is: build `last`, take a terminal over so that it shows `last`, copy it to `next`, change
 * the copy, render the step between the two and feed it. A frame is valid only on a terminal that
 * shows its `last`, so runs of frames copy the new screen into the old one after each feed.
 */
#include "console/renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/display_text.h"
#include "vt_replay.h"

namespace tallimer {
namespace {

using testing::VtReplay;

// Leaves the cursor just behind the text, so the next print goes on along the same row; printLine
// ends the row as well.
void printText(Screen& screen, std::string_view bytes) {
  screen.print(toDisplayChars(bytes), PrintAs::kText);
}
void printLine(Screen& screen, std::string_view bytes) {
  screen.print(toDisplayChars(bytes), PrintAs::kLine);
}

// The date row is put together from two prints and lands on row 8, 26 columns long. The model's
// cursor ends at row 9, column 1, while the terminal's rests behind the text at row 8, column 27;
// the byte counts of the tests that start from a banner depend on that.
void printBanner(Screen& screen) {
  screen.clear();
  for (int line = 1; line <= 6; ++line)
    printLine(screen, "*** banner line " + std::to_string(line));
  printLine(screen, "");
  printText(screen, "The Date is 05-17-1993");
  printLine(screen, " ...");
}

// Writes rows 1 to R-1 and leaves row R blank. On 25 rows the cursor ends at row 24, column 7,
// behind "row 24", where the next line end scrolls the window.
void fillWindow(Screen& screen) {
  for (int row = 1; row < screen.rows(); ++row) {
    EXPECT_TRUE(screen.placeCursor(row, 1));
    printText(screen, "row " + std::to_string(row));
  }
}

// Holds for a terminal that is taken over: the cells match the model, the replay met nothing it
// counts as a fault, and the cursor is still hidden. After a hand-back the cursor is visible, so
// those tests make their own checks.
void expectShows(const VtReplay& terminal, const Screen& screen) {
  EXPECT_EQ(terminal.differences(screen), "");
  EXPECT_EQ(terminal.faults(), std::vector<std::string>{});
  EXPECT_FALSE(terminal.cursorVisible());
}

// A terminal left full of someone else's text, taken over to show `screen`:
// erasing blanks on a terminal with background-colour erase, painting them on
// one without.
VtReplay takenOver(const Screen& screen, Blanks blanks = Blanks::kErased) {
  // The replay's erase behaviour has to go with `blanks`: erased blanks get the text's colours
  // only where an erase fills with the current background.
  VtReplay terminal(screen.rows(), screen.columns(), blanks == Blanks::kErased);
  // The filler makes a cell that the take-over forgets show up as a difference; on an empty
  // terminal it could pass unnoticed.
  terminal.fill(U'#');
  terminal.feed(renderFrame(nullptr, screen, blanks));
  return terminal;
}

constexpr Blanks kBothWays[] = {Blanks::kErased, Blanks::kPainted};

const char* nameOf(Blanks blanks) {
  return blanks == Blanks::kErased ? "erased blanks" : "painted blanks";
}

TEST(RendererTest, TakeOverErasesSetsColoursRegionAndHidesTheCursor) {
  Screen screen(25, 80);
  printBanner(screen);
  const VtReplay terminal = takenOver(screen);
  expectShows(terminal, screen);
  EXPECT_EQ(terminal.regionTop(), 1);
  EXPECT_EQ(terminal.regionBottom(), 24);
  EXPECT_EQ(terminal.colours(), kTextAttribute);
}

// Nothing follows the erase: every row counts as a cleared row, and the cursor is already at the
// rest, so neither text nor a final move is due.
TEST(RendererTest, TakeOverOfABlankScreenIsOnlyTheSetUp) {
  const Screen screen(25, 80);
  // The region's set-up leaves the cursor at row 1, column 1.
  EXPECT_EQ(renderFrame(nullptr, screen), "\x1b[?25l\x1b[0;37;40m\x1b[1;24r\x1b[2J");
}

// With two rows the window is one row high. A scroll is used for more than 0 and fewer than R-1
// lines, and no count lies between 0 and 1, so the change is drawn in place.
TEST(RendererTest, TwoRowScreenSetsNoRegionAndNeverScrollsTheTerminal) {
  Screen last(2, 10);
  printText(last, "first");
  VtReplay terminal = takenOver(last);
  EXPECT_EQ(terminal.regionBottom(), 2);
  Screen next = last;
  printLine(next, "");
  printText(next, "second");
  terminal.feed(renderFrame(&last, next));
  expectShows(terminal, next);
}

// One step between two screens: `before` builds what the terminal shows, `change` is applied to a
// copy of it, and `maxBytes` caps the frame when blanks are erased. A cap of 0 demands an empty
// frame.
struct FramePair {
  const char* name;
  int rows;
  int columns;
  std::function<void(Screen&)> before;
  std::function<void(Screen&)> change;
  std::size_t maxBytes;
};

// gtest names the failing case instead of dumping its bytes.
void PrintTo(const FramePair& c, std::ostream* out) {
  *out << c.name;
}

class FramePairTest : public ::testing::TestWithParam<FramePair> {};

TEST_P(FramePairTest, ReplayOverLastShowsNextInFewBytes) {
  const FramePair& pair = GetParam();
  for (const Blanks blanks : kBothWays) {
    SCOPED_TRACE(nameOf(blanks));
    Screen last(pair.rows, pair.columns);
    pair.before(last);
    VtReplay terminal = takenOver(last, blanks);
    // The next screen has to start as a copy: the renderer takes the difference of the two
    // scrolledLines counts as the lines to scroll and asks which rows the two screens share.
    Screen next = last;
    pair.change(next);
    const std::string bytes = renderFrame(&last, next, blanks);
    terminal.feed(bytes);
    // Every cell, blanks included, in the text's colours.
    expectShows(terminal, next);
    // Painting costs a blank per cell; the bound is for erasing.
    if (blanks == Blanks::kErased) {
      EXPECT_LE(bytes.size(), pair.maxBytes) << bytes.size();
    }
  }
}

TEST(RendererTest, ErasedBlanksNeedATerminalThatErasesInTheCurrentColours) {
  // The reason for painting: without background-colour erase, an erased blank
  // keeps the terminal's own background, between and around the text.
  Screen screen(25, 80);
  printBanner(screen);
  VtReplay terminal(25, 80, false);
  terminal.feed(renderFrame(nullptr, screen, Blanks::kErased));
  // Row 8 of the banner ends at column 26, so column 30 is a blank that nothing but the erase has
  // touched.
  EXPECT_EQ(terminal.cell(8, 30), (Cell{U' ', VtReplay::kDefaultColours}));
  // A null last screen takes the same terminal over again, this time writing each blank, which
  // gives those cells the text's colours.
  terminal.feed(renderFrame(nullptr, screen, Blanks::kPainted));
  EXPECT_EQ(terminal.differences(screen), "");
}

const auto kNothing = [](Screen&) {};

// Caps written as a sum are the characters plus room for moves. PrintWithWrap, for one, needs CR
// LF, 80 characters, a 7-byte CUP to row 10 and 20 more characters: 109 bytes under a cap of 116.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramePairTest,
    ::testing::Values(FramePair{"EmptyToBanner", 25, 80, kNothing, printBanner, 230},
                      FramePair{"NoChange", 25, 80, printBanner, kNothing, 0},
                      FramePair{"CursorMoveOnly", 25, 80, printBanner,
                                [](Screen& s) { s.placeCursor(10, 1); }, 8},
                      FramePair{"TextAtTheCursorNeedsNoMove", 25, 80, kNothing,
                                [](Screen& s) { printText(s, "Hello"); }, 5},
                      FramePair{"PrintWithWrap", 25, 80, printBanner,
                                [](Screen& s) { printText(s, std::string(100, 'w')); }, 100 + 16},
                      FramePair{"FitRuleStartsANewRow", 25, 80,
                                [](Screen& s) {
                                  // The x takes column 60, which leaves the 20 columns 61 to 80.
                                  // The 30 characters printed next do not fit there and start on
                                  // row 6, reached by CR LF.
                                  s.placeCursor(5, 60);
                                  printText(s, "x");
                                },
                                [](Screen& s) { printText(s, std::string(30, 'y')); }, 30 + 16},
                      FramePair{"OneLineScroll", 25, 80,
                                [](Screen& s) {
                                  // The cursor stands behind "row 24", so the printed line ends on
                                  // the window's bottom row and scrolls once. The scrolling way
                                  // needs 13 bytes: 9 of text, one LF and a 3-byte CUU back to the
                                  // rest.
                                  fillWindow(s);
                                  s.placeCursor(24, 7);
                                },
                                [](Screen& s) { printLine(s, " and more"); }, 40},
                      FramePair{"ThreeLineScroll", 25, 80,
                                [](Screen& s) {
                                  fillWindow(s);
                                  s.placeCursor(24, 7);
                                },
                                [](Screen& s) {
                                  // Each of the three line ends scrolls the window by one: "row
                                  // 24" moves to row 21, the new lines come to stand on rows 22
                                  // and 23, and row 24 is blank.
                                  printLine(s, "");
                                  printLine(s, "new 1");
                                  printLine(s, "new 2");
                                },
                                48},
                      FramePair{"ScrollPastTheWholeWindow", 25, 80, fillWindow,
                                [](Screen& s) {
                                  // Thirty line ends from row 24 scroll 30 times, more than the
                                  // window's 24 rows. No old row survives, so scrolling the
                                  // terminal is not tried and the rows are drawn where they stand.
                                  for (int line = 0; line < 30; ++line) printLine(s, "z");
                                },
                                200},
                      FramePair{"ScrollKeepsTextOnRowR", 25, 80,
                                [](Screen& s) {
                                  // Row 25 lies below the scroll region of rows 1 to 24, so the
                                  // text put there must stay in place while the window moves.
                                  fillWindow(s);
                                  s.placeCursor(25, 1);
                                  printText(s, "key line");
                                },
                                [](Screen& s) { printLine(s, " end"); }, 40},
                      FramePair{"Clear", 25, 80, printBanner, [](Screen& s) { s.clear(); }, 12},
                      FramePair{"ClearThenText", 25, 80, printBanner,
                                [](Screen& s) { printText(s, "\fnew text"); }, 24},
                      FramePair{"LastCellOfTheWindow", 25, 80, kNothing,
                                [](Screen& s) {
                                  // Column 80 leaves the terminal with a pending wrap, so a CUP
                                  // has to follow each of the two letters, or the terminal could
                                  // wrap and scroll. That makes 24 bytes: two CUPs of 8, two
                                  // letters and a CUP of 6 to home.
                                  s.placeCursor(24, 80);
                                  printText(s, "a");
                                  s.placeCursor(25, 80);
                                  printText(s, "b");
                                  s.placeCursor(1, 1);
                                },
                                30},
                      FramePair{"PendingWrapShownOnColumnC", 25, 80, kNothing,
                                [](Screen& s) { printText(s, std::string(80, 'p')); }, 80 + 7},
                      FramePair{"UnsafeGlyphsAreReplaced", 25, 80, kNothing,
                                [](Screen& s) {
                                  // putChar goes round toDisplayChars, so the control and format
                                  // characters reach the cells as they are and the renderer has to
                                  // replace them itself. Three replacement characters of three
                                  // bytes each give the cap of 9.
                                  s.putChar(U'\x1b');
                                  s.putChar(U'\u009b');
                                  s.putChar(U'\u202E');
                                },
                                9},
                      FramePair{"WideAtTheRightMargin", 25, 80, printBanner,
                                [](Screen& s) {
                                  // The text is five columns wide, one for the x and two for each
                                  // wide character, but only columns 79 and 80 are left, so it
                                  // cannot end on row 12.
                                  s.placeCursor(12, 79);
                                  printText(s, "x\u96FB\u8A71");
                                },
                                40},
                      FramePair{"HalfOfAWideCharacterWrittenOver", 25, 80,
                                [](Screen& s) {
                                  // Four wide characters take columns 1 to 8, two columns each.
                                  s.placeCursor(3, 1);
                                  printText(s, "\u96FB\u8A71\u4E2D\u6587 end");
                                },
                                [](Screen& s) {
                                  // The x lands on column 2, the right half of the first wide
                                  // character. The second print takes columns 5 and 6, exactly
                                  // both halves of the third.
                                  s.placeCursor(3, 2);
                                  printText(s, "x");
                                  s.placeCursor(3, 5);
                                  printText(s, "\u8A71");
                                },
                                40},
                      FramePair{"MarkAddedToAShownLetter", 25, 80,
                                [](Screen& s) { printText(s, "cafe"); },
                                [](Screen& s) { printText(s, "\u0301 ok"); }, 30},
                      FramePair{"WideRowsScroll", 25, 80,
                                [](Screen& s) {
                                  // Every row of the window is filled, so the line printed next
                                  // scrolls rows that hold wide characters. The cap of 40 bytes
                                  // leaves no room for drawing the moved rows again.
                                  for (int row = 1; row < 25; ++row) {
                                    s.placeCursor(row, 1);
                                    printText(s, "\u96FB\u8A71 cafe\u0301 " + std::to_string(row));
                                  }
                                },
                                [](Screen& s) { printLine(s, "\u4E2D"); }, 40},
                      FramePair{"SmallScreen", 4, 7, kNothing,
                                [](Screen& s) { printText(s, "abcdefghijklmnopqrstuvwxyz"); }, 60},
                      FramePair{"WideScreen", 40, 100, printBanner,
                                [](Screen& s) { printText(s, std::string(250, 'q')); }, 300},
                      FramePair{"LargestScreen", 1000, 1000,
                                [](Screen& s) {
                                  // The banner fills the top of a million cells, nearly all of
                                  // which stay the same; the cap of 80 bytes fails if the frame
                                  // grows with the screen instead of with the change.
                                  printBanner(s);
                                  // Row 999 is the window's last, and from column 990 only 11
                                  // columns are left, too few for the 30 characters that follow,
                                  // so the window has to scroll.
                                  s.placeCursor(999, 990);
                                },
                                [](Screen& s) { printLine(s, std::string(30, 'L')); }, 80}),
    [](const auto& info) { return std::string(info.param.name); });

// One frame's bytes, where the way the cursor goes is the point: a reader hears
// what is written, so blanks between words and line ends are written; every
// other move is the shortest.
struct MoveCase {
  const char* name;
  std::function<void(Screen&)> before;  // shown on the terminal already
  std::function<void(Screen&)> change;
  std::string bytes;
  // Where painting blanks (no background-colour erase) adds to them.
  std::optional<std::string> paintedBytes = std::nullopt;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
  *out << c.name;
}

class MoveTest : public ::testing::TestWithParam<MoveCase> {};

// Exact bytes alone would pass even if a terminal showed the wrong thing for them, so the same
// bytes are replayed as well.
TEST_P(MoveTest, FrameIsTheseBytes) {
  const MoveCase& c = GetParam();
  for (const Blanks blanks : kBothWays) {
    SCOPED_TRACE(nameOf(blanks));
    Screen last(25, 80);
    c.before(last);
    VtReplay terminal = takenOver(last, blanks);
    Screen next = last;
    c.change(next);
    const std::string bytes = renderFrame(&last, next, blanks);
    // A case without paintedBytes expects the same frame both ways, because its change leaves no
    // erased blank that would need painting.
    EXPECT_EQ(bytes, blanks == Blanks::kPainted ? c.paintedBytes.value_or(c.bytes) : c.bytes);
    terminal.feed(bytes);
    expectShows(terminal, next);
  }
}

// Leaves the model's cursor at row 24, column 1, on top of the old "row 24", and the terminal's
// rest at row 23, column 13. The next line therefore starts with CR LF, and its own end scrolls
// the window.
void fillRow23(Screen& s) {
  fillWindow(s);
  s.placeCursor(23, 1);
  printLine(s, "row 23 again");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveTest,
    ::testing::Values(
        MoveCase{"LineEndIsCrLf", [](Screen& s) { printLine(s, "abc"); },
                 [](Screen& s) { printText(s, "def"); }, "\r\ndef"},
        MoveCase{"CursorRestsAfterThePrintedLine", kNothing,
                 [](Screen& s) { printLine(s, "Are you going to do it today?  (Y/N)"); },
                 "Are you going to do it today?  (Y/N)"},
        MoveCase{"EmptyLineIsCrLf", [](Screen& s) { printLine(s, "abc"); },
                 [](Screen& s) { printLine(s, ""); }, "\r\n"},
        MoveCase{"BlankAtTheEndOfAPrintIsWritten", kNothing,
                 [](Screen& s) { printText(s, "pay the "); }, "pay the "},
        MoveCase{"BlankBeforeTheNextPrintIsWritten", [](Screen& s) { printText(s, "the"); },
                 [](Screen& s) { printText(s, " PHONE"); }, " PHONE"},
        MoveCase{"ShortGapIsBlanks", [](Screen& s) { printText(s, "a"); },
                 [](Screen& s) {
                   // The cursor rests at column 2. The blank behind the text is due in any case,
                   // and the two columns after it cost 2 bytes as blanks against 4 for a CUF.
                   s.placeCursor(1, 5);
                   printText(s, "b");
                 },
                 "   b"},
        MoveCase{"LongGapIsABlankThenCuf", [](Screen& s) { printText(s, "a"); },
                 [](Screen& s) {
                   // After the due blank the cursor is at column 3, with 17 columns to go. CUF
                   // takes 5 bytes for them, a CUP 7 and blanks 17.
                   s.placeCursor(1, 20);
                   printText(s, "b");
                 },
                 " \x1b[17Cb"},
        MoveCase{"NoBlankWrittenOverText", [](Screen& s) { printText(s, "abcdef"); },
                 [](Screen& s) {
                   // CR brings the cursor to column 1. From column 2 to 6, "bcde" and a CUF both
                   // take 4 bytes, and on a tie the cells are written again.
                   s.placeCursor(1, 1);
                   printText(s, "X");
                   s.placeCursor(1, 6);
                   printText(s, "Y");
                 },
                 "\rXbcdeY"},
        MoveCase{"BackAFewColumnsIsCub", [](Screen& s) { printText(s, std::string(40, 'a')); },
                 [](Screen& s) {
                   // From column 41 back to 35 a CUB by 6 takes 4 bytes; CR with a CUF takes 6 and
                   // a CUP 7.
                   s.placeCursor(1, 35);
                   printText(s, "X");
                 },
                 "\x1b[6DX"},
        MoveCase{"BackNearTheStartIsCrAndTheCellsAgain",
                 [](Screen& s) { printText(s, std::string(40, 'a')); },
                 [](Screen& s) {
                   // From column 41 back to 3 a CR and the two cells take 3 bytes, against 5 for a
                   // CUB by 38 and 6 for a CUP.
                   s.placeCursor(1, 3);
                   printText(s, "X");
                 },
                 "\raaX"},
        MoveCase{"UpARowIsCuu",
                 [](Screen& s) {
                   // The terminal's cursor rests behind "def" at row 2, column 4, already in the
                   // column wanted one row up. The CUU leaves out its count, since 1 is the
                   // default.
                   printLine(s, "abc");
                   printLine(s, "def");
                 },
                 [](Screen& s) {
                   s.placeCursor(1, 4);
                   printText(s, "X");
                 },
                 "\x1b[AX"},
        MoveCase{"DownAFewRowsIsLf", [](Screen& s) { printLine(s, "abc"); },
                 [](Screen& s) {
                   // The cursor rests at row 1, column 4. Three LFs keep the column and take 3
                   // bytes, one fewer than a CUD by 3.
                   s.placeCursor(4, 4);
                   printText(s, "X");
                 },
                 "\n\n\nX"},
        MoveCase{"DownToRowRIsACup", [](Screen& s) { printLine(s, "abc"); },
                 [](Screen& s) {
                   // Row 25 is below the region, where a CUD would stop at row 24, so the row is
                   // addressed directly.
                   s.placeCursor(25, 1);
                   printText(s, "k");
                 },
                 "\x1b[25;1Hk"},
        MoveCase{"FromTheRegionsBottomRowNoLf",
                 [](Screen& s) {
                   // The cursor rests on the region's bottom row, where an LF would scroll the
                   // window instead of going down. The column already fits, and still a CUP is
                   // needed.
                   s.placeCursor(24, 1);
                   printText(s, "abc");
                 },
                 [](Screen& s) {
                   s.placeCursor(25, 4);
                   printText(s, "k");
                 },
                 "\x1b[25;4Hk"},
        // As a printer of lines does it: the text, then the LF that scrolls.
        MoveCase{"ScrollIsTheTextThenLfThenUp", fillRow23, [](Screen& s) { printLine(s, "Q"); },
                 "\r\nQ\n\x1b[A",
                 // The row that the scroll brings in is painted, then back to the rest.
                 "\r\nQ\n\r" + std::string(80, ' ') + "\x1b[23;2H"},
        MoveCase{"BlankAfterAWideCharacterIsWrittenAfterACup",
                 [](Screen& s) { printText(s, "\u96FB\u8A71"); },
                 [](Screen& s) { printLine(s, " bill!"); }, " bill!"},
        MoveCase{"BlankAfterACombiningMarkIsWrittenAfterACup", kNothing,
                 [](Screen& s) {
                   // The tilde has no precomposed form with Q, so the cell keeps a mark and the
                   // cursor counts as unknown after it. The CUP goes to column 2, the blank's own
                   // cell, not past it to the b.
                   printText(s, "Q\u0303");
                   printLine(s, " bill!");
                 },
                 "Q\xCC\x83\x1b[1;2H bill!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The words of each line as a reader hears the bytes: the characters written,
// a line at each LF, words cut at blanks and CRs; lines without words left out.
std::vector<std::vector<std::u32string>> heardWords(const std::u32string& heard) {
  // Starts with one open line, so that lines.back() is valid from the first character on; if it
  // stays empty, it is dropped at the end.
  std::vector<std::vector<std::u32string>> lines(1);
  std::u32string word;
  const auto endWord = [&] {
    if (!word.empty()) lines.back().push_back(std::exchange(word, {}));
  };
  for (const char32_t character : heard) {
    // A CR cuts a word but not the line. An LF opens a new line only if the current one has words,
    // so runs of LFs count once: "ab\r\n\ncd" gives the two lines {ab} and {cd}.
    if (character == U' ' || character == U'\r' || character == U'\n') {
      endWord();
      if (character == U'\n' && !lines.back().empty()) lines.emplace_back();
    } else {
      word += character;
    }
  }
  endWord();
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Sends the expected lines through the same splitter as the heard text, so the number of blanks
// between words plays no part in the comparison.
std::vector<std::vector<std::u32string>> wordsOf(const std::vector<std::u32string>& lines) {
  std::u32string joined;
  for (const std::u32string& line : lines) joined += line + U'\n';
  return heardWords(joined);
}

// One single frame made of several prints. The date row comes from three prints that must be heard
// as one line, and the last move leaves row 9 blank, so prompts start at row 10.
void printRunStart(Screen& s) {
  s.clear();
  for (const char* line : {"Tallimer", "by", "Quillfen Software", "Box 472",
                           "Vorlanth Bend, Qx, 00000", "555-555-0147", ""}) {
    printLine(s, line);
  }
  printText(s, "The Date is ");
  printText(s, "05-17-1993");
  printLine(s, " ...");
  s.placeCursor(10, 1);
}

// The empty line before the date is missing here because heardWords leaves out lines without
// words.
const std::vector<std::u32string> kRunStartLines = {U"Tallimer",
                                                    U"by",
                                                    U"Quillfen Software",
                                                    U"Box 472",
                                                    U"Vorlanth Bend, Qx, 00000",
                                                    U"555-555-0147",
                                                    U"The Date is 05-17-1993 ..."};

std::vector<std::u32string> promptLines(std::u32string_view name) {
  return {U"***** BILL PAYMENT IS DUE *****",
          U"It is time to pay the " + std::u32string(name) + U" bill!",
          U"Are you going to do it today?  (Y/N)"};
}

// Compares what was written, in order, not what the screen shows at the end. Text sent again after
// a scroll, or a word left unsent because its cells were already right, would pass a comparison of
// cells but fails here.
TEST(RendererTest, AReaderHearsTheRunWordForWordWithALineEndWhereTheScreenHasOne) {
  const auto joined = [](std::vector<std::vector<std::u32string>> parts) {
    std::vector<std::u32string> lines;
    for (auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
  };
  const struct {
    const char* name;
    // With 40 columns, the 22 characters before the name and the 18 of the name fill the row
    // exactly, so " bill!" finds no room on it.
    int columns;
    // A prompt takes four rows, an empty one among them. Five prompts from row 10 on would need
    // rows up to 29, more than the window's 24, so they scroll it.
    std::vector<std::string_view> names;  // a prompt for each, each a frame per print
    std::vector<std::u32string> lines;
  } cases[] = {
      {"a typical run", 80, {"PHONE"}, joined({kRunStartLines, promptLines(U"PHONE")})},
      {"prompts that scroll the window",
       80,
       {"A", "B", "C", "D", "E"},
       joined({kRunStartLines, promptLines(U"A"), promptLines(U"B"), promptLines(U"C"),
               promptLines(U"D"), promptLines(U"E")})},
      // A mark with a precomposed form is heard composed, one without on its letter.
      {"a wide name and ones with marks",
       80,
       {"\u96FB\u8A71", "CAFE\u0301", "Q\u0303"},
       joined({kRunStartLines, promptLines(U"\u96FB\u8A71"), promptLines(U"CAF\u00C9"),
               promptLines(U"Q\u0303")})},
      // The fit rule moves " bill!" to a row of its own: a line end there.
      {"a name up to the right margin",
       40,
       {"ELECTRICITY AND GA"},
       joined({kRunStartLines,
               {U"***** BILL PAYMENT IS DUE *****", U"It is time to pay the ELECTRICITY AND GA",
                U"bill!", U"Are you going to do it today?  (Y/N)"}})},
  };
  for (const Blanks blanks : kBothWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(blanks));
      Screen shown(25, c.columns);
      VtReplay terminal(25, c.columns, blanks == Blanks::kErased);
      terminal.feed(renderFrame(nullptr, shown, blanks));
      std::vector<std::function<void(Screen&)>> frames = {printRunStart};
      for (const std::string_view name : c.names) {
        frames.push_back([](Screen& s) { printLine(s, "***** BILL PAYMENT IS DUE *****"); });
        frames.push_back([](Screen& s) { printLine(s, ""); });
        frames.push_back([](Screen& s) { printText(s, "It is time to pay the "); });
        // The name is captured by value because the steps run after this loop has ended.
        frames.push_back([name](Screen& s) { printText(s, name); });
        frames.push_back([](Screen& s) { printLine(s, " bill!"); });
        frames.push_back([](Screen& s) { printLine(s, "Are you going to do it today?  (Y/N)"); });
      }
      Screen screen = shown;
      for (const auto& frame : frames) {
        frame(screen);
        terminal.feed(renderFrame(&shown, screen, blanks));
        // `shown` must follow the terminal after each feed; otherwise the next frame would be
        // worked out from a screen that the terminal no longer shows.
        shown = screen;
      }
      expectShows(terminal, screen);
      EXPECT_EQ(heardWords(terminal.heard()), wordsOf(c.lines));
    }
  }
}

TEST(RendererTest, OnTheLinuxConsoleTheBlankAfterAMarkCoversTheMarksOwnCell) {
  // The console gives a mark it cannot combine the next cell, the blank's:
  // the blank written after the CUP that follows takes that cell back.
  Screen last(25, 80);
  VtReplay terminal(25, 80, true, VtReplay::Marks::kTakeACell);
  terminal.feed(renderFrame(nullptr, last));
  Screen next = last;
  printText(next, "It is time to pay the ");
  printText(next, "Q\u0303");  // no precomposed form
  terminal.feed(renderFrame(&last, next));
  last = next;
  // The text before the name takes 22 columns, so the Q stands on column 23 and its mark has taken
  // column 24.
  EXPECT_EQ(terminal.cell(1, 24).glyph, U'\u0303');
  printLine(next, " bill!");
  terminal.feed(renderFrame(&last, next));
  // The model has its blank on column 24, so writing that blank removes the stray mark, and the b
  // follows on column 25 as the model has it.
  EXPECT_EQ(terminal.cell(1, 24), Cell{});
  EXPECT_EQ(terminal.cell(1, 25).glyph, U'b');
  EXPECT_EQ(terminal.faults(), std::vector<std::string>{});
}

TEST(RendererTest, OneChangedCellIsOneMoveAndOneCharacter) {
  Screen last(25, 80);
  printBanner(last);
  Screen next = last;
  ASSERT_TRUE(next.placeCursor(3, 10));
  printText(next, "Z");
  // From the rest at row 8, column 27, the CUP takes 7 bytes, while a CUU with a CUB, or a CR, CUU
  // and CUF, would take 9. The cursor then rests behind the Z, so no closing move follows.
  EXPECT_EQ(renderFrame(&last, next), "\x1b[3;10HZ");
}

TEST(RendererTest, WideAndCombiningCellsAreFollowedByACursorPosition) {
  // A terminal that measures one of them otherwise (the Linux console gives a
  // mark a cell of its own) is put right before the next cell, and the blank
  // after the name is written there.
  Screen last(25, 80);
  Screen next = last;
  printText(next, "\u96FB\u8A71 cafq\u0303!");
  const std::string bytes = renderFrame(&last, next);
  // The wide characters cover columns 1 to 4, so the CUPs go to columns 3 and 5. The q with its
  // mark is on column 9, which puts the last CUP on column 10; the plain cells in between need
  // none.
  EXPECT_EQ(bytes, "\xE9\x9B\xBB\x1b[1;3H\xE8\xA9\xB1\x1b[1;5H cafq\xCC\x83\x1b[1;10H!");
  VtReplay terminal = takenOver(last);
  terminal.feed(bytes);
  expectShows(terminal, next);
}

TEST(RendererTest, EscapeSequencesInAPrintedNameNeverReachTheTerminal) {
  Screen last(25, 80);
  printBanner(last);
  VtReplay terminal = takenOver(last);
  Screen next = last;
  // Counts the calls of the callback given to print; the one \a in the text must arrive there. The
  // literal below is split after \x9B because a hex escape takes in each hex digit that follows,
  // and 5A would be two more.
  int bells = 0;
  // Erase, title, colour, cursor moves and a C1 CSI, as a bill name might hold them.
  next.print(toDisplayChars("NAME\x1b[2J\x1b]0;title\a\x1b[31m\x1b[H\xC2\x9B"
                            "5A\x9b"
                            "1;1H"),
             PrintAs::kText, [&] { ++bells; });
  terminal.feed(renderFrame(&last, next));
  expectShows(terminal, next);
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(terminal.colours(), kTextAttribute);
  // NAME fills columns 1 to 4 of row 9, so column 5 holds the first ESC, which toDisplayChars has
  // turned into a visible arrow.
  EXPECT_EQ(next.cell(9, 5).glyph, U'\u2190');
}

TEST(RendererTest, HandBackResetsAndShowsTheCursorAtTheModelsCursor) {
  Screen screen(25, 80);
  printBanner(screen);
  ASSERT_TRUE(screen.placeCursor(12, 3));
  VtReplay terminal = takenOver(screen);
  const std::string bytes = renderHandBack(screen);
  // The order matters: resetting the region homes the cursor, so the CUP comes after it, and the
  // colours are reset before the erase, so that the erased cells get the terminal's own.
  EXPECT_EQ(bytes, "\x1b[r\x1b[0m\x1b[12;3H\x1b[J\x1b[?25h");
  terminal.feed(bytes);
  EXPECT_EQ(terminal.faults(), std::vector<std::string>{});
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.regionBottom(), 25);
  EXPECT_EQ(terminal.colours(), VtReplay::kDefaultColours);
  EXPECT_EQ(terminal.cursorRow(), 12);
  EXPECT_EQ(terminal.cursorColumn(), 3);
}

TEST(RendererTest, HandBackAtPendingWrapPutsTheCursorOnColumnC) {
  Screen screen(25, 80);
  printText(screen, std::string(80, 'x'));
  // The erase starts on row 2 because the cursor's cell holds the last x. The cursor then goes
  // back to column 80, as there is no column 81 to put it on.
  EXPECT_EQ(renderHandBack(screen), "\x1b[r\x1b[0m\x1b[2;1H\x1b[J\x1b[1;80H\x1b[?25h");
}

TEST(RendererTest, HandBackErasesFromTheCursorOnInTheTerminalsOwnColours) {
  const struct {
    const char* name;
    int row;     // where the last text starts
    int length;  // its length; 80 leaves the wrap pending
    // The first cell, in reading order, that the hand-back must have erased; row 26 stands for
    // none on a screen of 25 rows.
    int firstErasedRow;
    int firstErasedColumn;
  } cases[] = {
      {"cursor after text", 12, 3, 12, 4},
      {"cursor at column 1", 12, 0, 12, 1},
      {"pending wrap: the row's last character stays", 12, 80, 13, 1},
      {"pending wrap on the last row: nothing erased", 25, 80, 26, 1},
  };
  for (const Blanks blanks : kBothWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(blanks));
      Screen screen(25, 80);
      printBanner(screen);
      ASSERT_TRUE(screen.placeCursor(c.row, 1));
      printText(screen, std::string(static_cast<std::size_t>(c.length), 'x'));
      VtReplay terminal = takenOver(screen, blanks);
      terminal.feed(renderHandBack(screen));
      EXPECT_EQ(terminal.faults(), std::vector<std::string>{});
      // Counted instead of expected cell by cell, so that a failure gives one number and not up to
      // 2000 messages.
      int wrongCells = 0;
      for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
          const bool erased =
              row > c.firstErasedRow || (row == c.firstErasedRow && column >= c.firstErasedColumn);
          // Erased cells must be blanks in the terminal's default colours. The cells before them
          // must still equal the model, colours included.
          const Cell wanted =
              erased ? Cell{U' ', VtReplay::kDefaultColours} : screen.cell(row, column);
          if (terminal.cell(row, column) != wanted) ++wrongCells;
        }
      }
      EXPECT_EQ(wrongCells, 0);
      EXPECT_EQ(terminal.cursorRow(), c.row);
      // A text of 80 leaves the model's cursor past the margin, while the terminal's can stand no
      // further right than column 80.
      EXPECT_EQ(terminal.cursorColumn(), std::min(c.length + 1, 80));
    }
  }
}

// The bytes name no position, and resetting the region homes the cursor, so ending at row 15,
// column 40 shows that the save and restore around the reset work.
TEST(RendererTest, HandBackInPlaceLeavesTheCursorWhereItIs) {
  Screen screen(25, 80);
  printBanner(screen);
  ASSERT_TRUE(screen.placeCursor(15, 40));
  VtReplay terminal = takenOver(screen);
  terminal.feed(handBackInPlace());
  EXPECT_EQ(terminal.faults(), std::vector<std::string>{});
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.regionBottom(), 25);
  EXPECT_EQ(terminal.colours(), VtReplay::kDefaultColours);
  EXPECT_EQ(terminal.cursorRow(), 15);
  EXPECT_EQ(terminal.cursorColumn(), 40);
}

void replayRunOfFrames(Blanks blanks);

TEST(RendererTest, ReplayedRunOfFramesStaysInStep) {
  for (const Blanks blanks : kBothWays) {
    SCOPED_TRACE(nameOf(blanks));
    replayRunOfFrames(blanks);
  }
}

void replayRunOfFrames(Blanks blanks) {
  // Frame after frame as the console sends them, each over the one before.
  Screen shown(25, 80);
  VtReplay terminal = takenOver(shown, blanks);
  Screen screen = shown;
  // Each step builds on the screen the one before it left, so their order is part of the test.
  const std::vector<std::function<void(Screen&)>> steps = {
      printBanner,
      [](Screen& s) { s.placeCursor(10, 1); },
      [](Screen& s) { printLine(s, "***** BILL PAYMENT IS DUE *****"); },
      [](Screen& s) { printText(s, "Are you going to do it today?  (Y/N)"); },
      [](Screen& s) {
        // The cursor starts on row 11, behind the question. Thirteen line ends bring it to row 24
        // and the other seven scroll the window, few enough for the scrolling way to be tried.
        for (int line = 0; line < 20; ++line) printLine(s, "line " + std::to_string(line));
      },
      [](Screen& s) { printText(s, "\t\x1c\x1d\x1e\x1f\v tail"); },
      [](Screen& s) { s.blankLastRow(); },
      [](Screen& s) { s.clear(); },
  };
  for (const auto& step : steps) {
    step(screen);
    terminal.feed(renderFrame(&shown, screen, blanks));
    // Checked after each step, so that a failure shows at the frame that caused it and a later
    // clear cannot hide it.
    expectShows(terminal, screen);
    shown = screen;
  }
}

}  // namespace
}  // namespace tallimer
