/*
 * Checks a console against a fake terminal that holds timed keystrokes, resizes, stops and signals
 * and records what is written to it. Most tests set up the terminal, call startConsole, drive the
 * console and then compare one of three things: the raw bytes, the Screen model, or what a replay
 * of those bytes would show. The replay ties the other two together, because it turns the output
 * back into cells, cursor and colours that can be held against the model. Terminal properties have
 * to be set before startConsole, and redirected output appears only after a wait, a direct write
 * or restoreConsole.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "console/renderer.h"
#include "fake_terminal.h"
#include "stop_testing.h"
#include "system/stop.h"
#include "vt_replay.h"

namespace tallimer {
namespace {

// A tune that records each wait for its end in the terminal's events, so that
// they show in order with the bell.
struct RecordedTuneEnd final : TuneEnd {
  explicit RecordedTuneEnd(FakeTerminal& terminal) : terminal(terminal) {}
  // Returns at once and lets no time pass; only the bound is recorded, so a test can check both
  // the limit and its place before the bell.
  void waitForTuneEnd(std::chrono::milliseconds bound) override {
    terminal.events.push_back("waitForTuneEnd " + std::to_string(bound.count()));
  }
  // Not owned: the terminal has to outlive the tune, so the fixtures declare it first.
  FakeTerminal& terminal;
};

// Members are built in the order they are declared, and tune and console keep references to the
// ones above them, so the order must stay. The console is built but not started, which leaves each
// test free to change the terminal first.
struct ConsoleFixture : ::testing::Test {
  FakeTerminal terminal;
  FixedCalendarClock calendar{{1993, 5, 17}};
  RecordedTuneEnd tune{terminal};
  Console console{terminal, terminal.time, calendar, tune};

  // Both flags are cleared before startConsole, so the console starts with neither end at a
  // terminal.
  void startRedirected() {
    terminal.stdoutTerminal = false;
    terminal.stdinTerminal = false;
    console.startConsole();
  }

  // The model's row as plain text for comparisons. A glyph outside ASCII becomes '?', and trailing
  // blanks are dropped, so a blank row gives the empty string and a test cannot tell printed
  // blanks at the end from untouched cells.
  std::string rowText(int row) const {
    std::string text;
    for (int column = 1; column <= console.screen().columns(); ++column) {
      const char32_t glyph = console.screen().cell(row, column).glyph;
      text += glyph < 128 ? static_cast<char>(glyph) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

// --- geometry ----------------------------------------------------------------

TEST_F(ConsoleFixture, TakesTheTerminalSizeOnlyWhenOutputIsATerminal) {
  terminal.terminalSize = TerminalSize{40, 100};
  console.startConsole();
  EXPECT_EQ(console.screen().rows(), 40);
  EXPECT_EQ(console.screen().columns(), 100);

  // The same size is offered here, but output is redirected, so the model has to keep its 25 by
  // 80.
  FakeTerminal redirected;
  redirected.stdoutTerminal = false;
  redirected.terminalSize = TerminalSize{40, 100};
  Console other(redirected, redirected.time, calendar, tune);
  other.startConsole();
  EXPECT_EQ(other.screen().rows(), 25);
  EXPECT_EQ(other.screen().columns(), 80);
}

// Rows are held to 2 to 1000 and columns to 1 to 1000, each on its own: 1001 by 4000 becomes 1000
// by 1000, and 1 by 5 becomes 2 by 5.
TEST(ConsoleSize, TheWholeTerminalUpToAThousandRowsAndColumns) {
  const struct {
    TerminalSize terminal;
    TerminalSize screen;
  } cases[] = {
      {{300, 301}, {300, 301}},     {{256, 1000}, {256, 1000}}, {{1000, 1000}, {1000, 1000}},
      {{1001, 4000}, {1000, 1000}}, {{1, 5}, {2, 5}},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal;
    FixedCalendarClock calendar{{1993, 5, 17}};
    RecordedTuneEnd tune{terminal};
    Console console{terminal, terminal.time, calendar, tune};
    // Set after the console is built and before it starts, so the case passes only if the size is
    // read at the start and not in the constructor.
    terminal.terminalSize = c.terminal;
    console.startConsole();
    EXPECT_EQ(console.screen().rows(), c.screen.rows) << c.terminal.rows;
    EXPECT_EQ(console.screen().columns(), c.screen.columns) << c.terminal.columns;
    // A resize follows the same limits.
    terminal.resize(TerminalSize{c.terminal.columns, c.terminal.rows});
    console.clearScreen();
    // The wait is where the console takes up a new size; until then the model keeps the old one.
    console.waitForInput();
    // The resize swaps the two numbers, so the expected values are swapped as well: the case of 1
    // row and 5 columns becomes 5 rows and 1 column, where the column count may stay at 1.
    EXPECT_EQ(console.screen().rows(), std::clamp(c.terminal.columns, 2, 1000));
    EXPECT_EQ(console.screen().columns(), std::clamp(c.terminal.rows, 1, 1000));
  }
}

TEST_F(ConsoleFixture, HandBackBytesAreSetBeforeTheTerminalIsTakenOver) {
  console.startConsole();
  // A signal right after the takeover must already find the bytes it writes.
  EXPECT_EQ(terminal.events, (std::vector<std::string>{"setSignalHandBack", "takeOver"}));
  // Two byte strings are prepared because a signal can come with the cursor at the model's
  // position or at its rest, and each needs a different way back.
  EXPECT_EQ(terminal.signalHandBack, handBackInPlace());
  EXPECT_EQ(terminal.signalHandBackFromRest, handBackFromRest());
}

// Taking the terminal over is separate from drawing on it: the first bytes come with the first use
// of the screen.
TEST_F(ConsoleFixture, StartWritesNothingAndTakesTheTerminalOver) {
  console.startConsole();
  EXPECT_EQ(terminal.output, "");
  EXPECT_EQ(terminal.takeOvers, 1);
  EXPECT_TRUE(console.stdinIsConsole());
  EXPECT_TRUE(console.stdoutIsConsole());
}

TEST_F(ConsoleFixture, PlaceCursorChecksBoundsAgainstTheScreen) {
  console.startConsole();
  console.clearScreen();
  console.placeCursor(25, 1);
  EXPECT_EQ(console.screen().cursorRow(), 25);
  // Positions count from 1. Four of the pairs lie one step outside the 25 by 80 screen, and the
  // fifth has a negative row.
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 81}, {1, 0}, {-1, 1}}) {
    EXPECT_EQ(stopOf([&] { console.placeCursor(row, column); }).currentError, kIllegalFunctionCall)
        << row << "," << column;
    // A refused placement must leave the cursor where it was, here row 25, since the run may go on
    // to print a report from there.
    EXPECT_EQ(console.screen().cursorRow(), 25);
  }
}

TEST_F(ConsoleFixture, TinyTerminalRefusesRowTen) {
  terminal.terminalSize = TerminalSize{8, 80};
  console.startConsole();
  // The limit is the terminal's real height, not 25: row 10 does not exist on 8 rows.
  EXPECT_EQ(stopOf([&] { console.placeCursor(10, 1); }).currentError, kIllegalFunctionCall);
}

// --- redirected output ---------------------------------------------------------

TEST_F(ConsoleFixture, RedirectedBannerIsLinesEndedByCrLf) {
  // The clear and the cursor placement below have no counterpart in redirected output, so the
  // expected bytes hold only the text and its line ends.
  startRedirected();
  console.clearScreen();
  console.printLine("Tallimer");
  console.printLine("");
  console.printText("The Date is ");
  console.printText(console.todayText());
  console.printLine(" ...");
  console.placeCursor(10, 1);
  // Collected, and written in one piece once the console waits or ends.
  EXPECT_EQ(terminal.output, "");
  console.restoreConsole();
  EXPECT_EQ(terminal.output, "Tallimer\r\n\r\nThe Date is 05-17-1993 ...\r\n");
  EXPECT_EQ(terminal.writes, 1);
}

TEST_F(ConsoleFixture, RedirectedOutputIsWrittenBeforeEveryWait) {
  startRedirected();
  // The key is already waiting, yet the question still has to be written before the poll reads it;
  // a program at the other end of a pipe would otherwise wait for a question it never got.
  terminal.type("y");
  console.printLine("question");
  EXPECT_EQ(console.pollKey(), "y");
  EXPECT_EQ(terminal.output, "question\r\n");
  console.printText("report follows");
  console.writeDirect("\r\nreport\r\n");
  // A direct write must push out the collected text first, or the report would overtake the text
  // printed before it.
  EXPECT_EQ(terminal.output, "question\r\nreport follows\r\nreport\r\n");
}

// A text fits when its start column plus its length minus 1 is at most 80. From column 51, 30
// characters end at 80 and stay on the line; from column 60 they would end at 89, so a CR LF goes
// first.
TEST_F(ConsoleFixture, RedirectedOutputKeepsTheFitRuleAtEightyColumns) {
  struct Case {
    std::string before;
    std::string text;
    std::string expected;
  };
  const std::string thirty(30, 'x');
  const std::vector<Case> cases = {
      // Column 51: 30 characters just fit.
      {std::string(50, 'a'), thirty, std::string(50, 'a') + thirty},
      // Column 60: they do not, and the line is ended first.
      {std::string(59, 'a'), thirty, std::string(59, 'a') + "\r\n" + thirty},
      // From column 1 nothing is ended, however long the text.
      {"", std::string(100, 'b'), std::string(100, 'b')},
      // After a tab the column is 9; 72 characters fit, 73 do not.
      {"\t", std::string(72, 'c'), "\t" + std::string(72, 'c')},
      {"\t", std::string(73, 'c'), "\t\r\n" + std::string(73, 'c')},
      // Codes 11 and 12 put the column back to 1.
      {std::string(70, 'a') + "\f", thirty, std::string(70, 'a') + "\f" + thirty},
      {std::string(70, 'a') + "\v", thirty, std::string(70, 'a') + "\v" + thirty},
  };
  for (const Case& c : cases) {
    FakeTerminal out;
    out.stdoutTerminal = false;
    Console redirected(out, out.time, calendar, tune);
    // Each case gets its own console, because the output column carries over from one print to the
    // next.
    redirected.startConsole();
    redirected.printText(c.before);
    redirected.printText(c.text);
    // The collected text reaches the terminal only here.
    redirected.restoreConsole();
    EXPECT_EQ(out.output, c.expected) << c.before.size() << "+" << c.text.size();
  }
}

TEST_F(ConsoleFixture, RedirectedLineEndCodesBecomeCrLfAndOtherControlsPassAsBytes) {
  startRedirected();
  // Nine bytes go in. The lone LF and the lone CR each grow to a CR LF pair, which makes the
  // eleven bytes expected below.
  console.printText(std::string("a\nb\rc\a\bd\x1b", 9));
  console.restoreConsole();
  EXPECT_EQ(terminal.output, std::string("a\r\nb\r\nc\a\bd\x1b", 11));
  // The alert code goes out as a byte for whoever reads the output; the bell is rung only for the
  // display.
  EXPECT_EQ(terminal.bells, 0);
}

TEST_F(ConsoleFixture, WriteDirectRedirectedPassesBytesUnchanged) {
  startRedirected();
  // Checked without a restoreConsole: a direct write is not held back like printed text.
  console.writeDirect("\r\nFile not found\r\n");
  EXPECT_EQ(terminal.output, "\r\nFile not found\r\n");
}

// --- the display -----------------------------------------------------------------

TEST_F(ConsoleFixture, DisplayFollowsTheModelAndHidesTheCursor) {
  console.startConsole();
  console.clearScreen();
  console.printLine("Tallimer");
  console.printText("The Date is ");
  console.printText(console.todayText());
  console.printLine(" ...");
  EXPECT_EQ(rowText(1), "Tallimer");
  EXPECT_EQ(rowText(2), "The Date is 05-17-1993 ...");
  EXPECT_EQ(console.screen().cursorRow(), 3);
  // The sequence that hides the cursor; its counterpart ending in h shows it again.
  EXPECT_NE(terminal.output.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(terminal.output.find("Tallimer"), std::string::npos);
  // A signal that kills the run must still be able to hand the terminal back.
  EXPECT_NE(terminal.signalHandBack.find("\x1b[?25h"), std::string::npos);
}

// After a printed line the terminal's cursor may rest somewhere other than the model's cursor. The
// console has to report which it is with each write, because a signal picks its hand-back bytes by
// that, and the wrong ones would leave the shell's prompt in the wrong place.
TEST_F(ConsoleFixture, ASignalHandsBackWithTheCursorAtTheModelsWhereverItRests) {
  const struct {
    const char* name;
    std::function<void(Console&)> step;
    bool atRest;
  } cases[] = {
      {"after a printed line the cursor rests after it",
       [](Console& c) { c.printLine("Are you going to do it today?  (Y/N)"); }, true},
      {"after a text it is the model's", [](Console& c) { c.printText("abc"); }, false},
      {"an empty line rests where it began", [](Console& c) { c.printLine(""); }, true},
      {"a placed cursor", [](Console& c) { c.placeCursor(20, 5); }, false},
      {"the error report", [](Console& c) { c.writeDirect("\r\nOverflow\r\n"); }, false},
  };
  // All the cases share this one console and run in order, so each step begins where the previous
  // one left the cursor.
  console.startConsole();
  console.clearScreen();
  console.printLine("Tallimer");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.step(console);
    EXPECT_EQ(terminal.cursorAtRest, c.atRest);
    testing::VtReplay shown(25, 80);
    // Replays the whole output so far followed by what a signal would write at this moment, and so
    // checks the cursor position that the user would be left with.
    shown.feed(terminal.output + terminal.signalHandBackNow());
    EXPECT_EQ(shown.faults(), std::vector<std::string>{});
    EXPECT_EQ(shown.cursorRow(), console.screen().cursorRow());
    EXPECT_EQ(shown.cursorColumn(), console.screen().cursorColumn());
  }
  // A printed line leaves the cursor at rest, so the flag is true just before the restore and the
  // check below shows that the restore resets it.
  console.printLine("last");
  console.restoreConsole();
  EXPECT_FALSE(terminal.cursorAtRest) << "the hand-back puts the cursor at the model's";
}

TEST_F(ConsoleFixture, ANameWithACombiningAccentShowsComposedInOneCellWithItsBlankKept) {
  // As the Linux console and st show it: a mark that a terminal cannot put on
  // its letter would take the cell after it, the blank's.
  console.startConsole();
  console.clearScreen();
  console.printText("It is time to pay the ");
  // E followed by the two UTF-8 bytes of the combining acute accent, U+0301. The model composes
  // them into the single character U+00C9, which needs no mark of its own on the terminal.
  console.printText("CAFE\xCC\x81");
  console.printLine(" bill!");
  testing::VtReplay shown(25, 80, true, testing::VtReplay::Marks::kTakeACell);
  shown.feed(terminal.output);
  EXPECT_EQ(shown.faults(), std::vector<std::string>{});
  std::u32string row;
  // 22 cells before the name, 4 for the name and 6 for the rest make 32. A mark that took a cell
  // of its own would shift or overwrite the blank before "bill!".
  for (int column = 1; column <= 32; ++column) row += shown.cell(1, column).glyph;
  EXPECT_EQ(row, U"It is time to pay the CAF\u00C9 bill!");
  EXPECT_EQ(shown.differences(console.screen()), "");
}

// Composing is for the display alone; a file or pipe gets the decomposed bytes as they were passed
// in.
TEST_F(ConsoleFixture, RedirectedOutputKeepsTheNameAsTyped) {
  startRedirected();
  console.printLine("CAFE\xCC\x81");
  console.restoreConsole();  // which writes what is collected
  EXPECT_EQ(terminal.output, "CAFE\xCC\x81\r\n");
}

TEST_F(ConsoleFixture, RestoreShowsTheCursorAndHandsBackTheModes) {
  console.startConsole();
  console.clearScreen();
  console.printLine("x");
  console.restoreConsole();
  EXPECT_EQ(terminal.handBacks, 1);
  // Searches from the end, since what counts is that the cursor is shown by the time the run is
  // over.
  const std::size_t show = terminal.output.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos);
  EXPECT_EQ(terminal.events.back(), "handBack");
}

// With nothing drawn there is nothing to undo on the screen, but the terminal was taken over and
// still has to be handed back.
TEST_F(ConsoleFixture, RestoreWithoutScreenUseWritesNothing) {
  console.startConsole();
  console.restoreConsole();
  EXPECT_EQ(terminal.output, "");
  EXPECT_EQ(terminal.handBacks, 1);
}

// The tune's end wakes the wait; the bound, the longest run of alerts the
// queue holds, is for a tune that never ends.
TEST_F(ConsoleFixture, BellWaitsForTheTuneToEndForAtMostTwoSeconds) {
  console.startConsole();
  console.clearScreen();
  // Drops the events of the start, so that the comparison below sees just the bell and the wait
  // before it.
  terminal.events.clear();
  console.printText("a\ab");
  EXPECT_EQ(terminal.bells, 1);
  EXPECT_EQ(terminal.events, (std::vector<std::string>{"waitForTuneEnd 2000", "bell"}));
}

TEST_F(ConsoleFixture, WriteDirectOnTheDisplayMovesTheCursorBelowTheReport) {
  console.startConsole();
  console.clearScreen();
  console.placeCursor(10, 1);
  // From row 10 the leading CR LF moves to row 11, the report fills it, and the closing CR LF
  // leaves the cursor at row 12, column 1.
  console.writeDirect("\r\nFile not found in module TALLIMER at address 0002:0010\r\n");
  EXPECT_EQ(rowText(11), "File not found in module TALLIMER at address 0002:0010");
  EXPECT_EQ(console.screen().cursorRow(), 12);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

// --- before the start --------------------------------------------------------------

// True when nothing in `bytes` but CR LF pairs is below 32, DEL or a C1 code: a
// terminal can only show it.
bool onlyPlainText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so UTF-8
    // text would be refused.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The pair is skipped as a whole. A lone CR or LF does not match and falls through to the
    // control code test, which refuses it.
    if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
    } else if (byte < 0x20 || byte == 0x7F || byte == 0x1B) {
      return false;
    } else if (byte == 0xC2 && i + 1 < bytes.size() &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
      return false;  // U+0080 to U+009F, the C1 codes
    }
  }
  return true;
}

TEST_F(ConsoleFixture, TextBeforeTheStartShowsOnATerminalAsTheDisplayShowsIt) {
  // The bytes are laid out as on a screen and sent as its rows. With "a\tb" the tab runs from
  // column 2 to column 9 and so gives seven blanks; with "def\vX" the X goes to the top left and
  // replaces the a. The C1 case is split into two literals because the hex escape would otherwise
  // take in the 2 after it.
  const struct {
    std::string bytes;
    std::string shown;
    int bells;
  } cases[] = {
      // A window title, a bell and a colour: ESC shows as its glyph, the bell rings.
      {"\x1b]0;T\a\x1b[31m\r\n", "\u2190]0;T\u2190[31m\r\n", 1},
      {"emulate\r\n", "emulate\r\n", 0},
      {"caf\xC3\xA9 \x84\r\n", "caf\u00E9 \u00E4\r\n", 0},    // UTF-8, and a PC glyph
      {"a\tb\r\n", "a       b\r\n", 0},                       // a tab writes blanks
      {"one\ntwo\rthree\r\n", "one\r\ntwo\r\nthree\r\n", 0},  // lone line ends
      {"gone\fnew\r\n", "new\r\n", 0},                        // code 12 clears
      {"abc\r\ndef\vX\r\n", "Xbc\r\ndef\r\n", 0},             // code 11 goes home
      {"\xC2\x9B"
       "2J\x7F\r\n",
       "\uFFFD2J\u2302\r\n", 0},  // C1 CSI, DEL
      {"x\r\n\r\n", "x\r\n\r\n", 0},
      // Wide characters and marks as characters, composed where they can be; the
      // second cell of a wide one sends nothing.
      {"\xE9\x9B\xBB\xE8\xA9\xB1 cafe\xCC\x81 q\xCC\x83\r\n", "\u96FB\u8A71 caf\u00E9 q\u0303\r\n",
       0},
      {"\xE2\x80\xAEx\r\n", "\uFFFDx\r\n", 0},  // a bidirectional override
  };
  for (const auto& c : cases) {
    FakeTerminal shell;
    // This console is not started, as the call belongs before the start, and the terminal must not
    // be taken over by it.
    Console early(shell, shell.time, calendar, tune);
    early.writeBeforeStart(c.bytes);
    EXPECT_EQ(shell.output, c.shown) << c.bytes;
    EXPECT_TRUE(onlyPlainText(shell.output)) << c.bytes;
    EXPECT_EQ(shell.bells, c.bells) << c.bytes;
    EXPECT_EQ(shell.takeOvers, 0);
  }
}

TEST_F(ConsoleFixture, TextBeforeTheStartWrapsAtTheTerminalsWidth) {
  // Columns 1 to 10 take the digits and "abc" goes to a second row, which is sent with a CR LF
  // between the two.
  terminal.terminalSize = TerminalSize{25, 10};
  console.writeBeforeStart("0123456789abc\r\n");
  EXPECT_EQ(terminal.output, "0123456789\r\nabc\r\n");
  // A wide character that does not fit column 10 begins the next row.
  FakeTerminal narrow;
  narrow.terminalSize = TerminalSize{25, 10};
  Console early(narrow, narrow.time, calendar, tune);
  // The nine digits leave only column 10 free and the character needs two cells, so it moves down
  // whole instead of being cut.
  early.writeBeforeStart("012345678\xE9\x9B\xBB\r\n");
  EXPECT_EQ(narrow.output, "012345678\r\n\u96FB\r\n");
}

TEST_F(ConsoleFixture, TextBeforeTheStartGoesToRedirectedOutputAsItIs) {
  terminal.stdoutTerminal = false;
  // The same bytes that a terminal gets as glyphs pass unchanged here, with the alert code as a
  // byte and no bell.
  console.writeBeforeStart("\x1b]0;T\a\x1b[31m\r\n");
  EXPECT_EQ(terminal.output, "\x1b]0;T\a\x1b[31m\r\n");
  EXPECT_EQ(terminal.bells, 0);
}

// --- keys ------------------------------------------------------------------------

TEST_F(ConsoleFixture, PollReturnsEmptyAtOnceAndThenTypedKeysInOrder) {
  console.startConsole();
  EXPECT_EQ(console.pollKey(), "");
  // Four keys in seven bytes... the last three, ESC O P, are one function key and have to come out
  // as one text.
  terminal.type("yY\r\x1bOP");
  EXPECT_EQ(console.pollKey(), "y");
  EXPECT_EQ(console.pollKey(), "Y");
  EXPECT_EQ(console.pollKey(), "\r");
  // The length is given because the text begins with a NUL, where a plain C string would end.
  EXPECT_EQ(console.pollKey(), std::string("\0;", 2));
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_EQ(terminal.readsThatWaited, 0);
}

TEST_F(ConsoleFixture, WaitForInputSleepsUntilAKeyArrives) {
  console.startConsole();
  // The second argument is the time at which the key arrives on the fake clock. The clock standing
  // at 5000 after the wait shows that the wait lasted exactly until then.
  terminal.type("n", 5000);
  console.waitForInput();
  EXPECT_EQ(terminal.time.nowMsValue, 5000);
  EXPECT_EQ(console.pollKey(), "n");
}

TEST_F(ConsoleFixture, LoneEscapeCountsAfterItsDeadline) {
  console.startConsole();
  terminal.type("\x1b");
  // An ESC byte may be the beginning of a longer key sequence, so the first poll holds it back.
  // The wait below runs out at the decoder's deadline, and only then does the byte count as the
  // Esc key.
  EXPECT_EQ(console.pollKey(), "");
  console.waitForInput();
  EXPECT_EQ(console.pollKey(), "\x1b");
}

TEST_F(ConsoleFixture, EndOfTerminalInputEndsTheRunNormally) {
  console.startConsole();
  terminal.inputEnds = true;
  // The end of input is treated as a normal end of the run, not as an error.
  EXPECT_EQ(stopOf([&] { console.waitForInput(); }).currentError, kNormalEnd);
}

TEST_F(ConsoleFixture, RedirectedPollReadsBytesAndItsEndEndsTheRun) {
  startRedirected();
  terminal.type("n\xff");
  // The end is already set while two bytes still wait; both must be delivered before the third
  // poll stops the run. The byte 0xFF passes as data and is not taken for an end marker.
  terminal.inputEnds = true;
  EXPECT_EQ(console.pollKey(), "n");
  EXPECT_EQ(console.pollKey(), "\xff");
  EXPECT_EQ(stopOf([&] { console.pollKey(); }).currentError, kNormalEnd);
}

TEST_F(ConsoleFixture, KeystrokeWaitDiscardsTypeAheadAndTakesOneKey) {
  console.startConsole();
  // Waiting when the call begins, so it is thrown away; otherwise the "a" would end the wait
  // before the user had read the screen.
  terminal.type("abc");
  terminal.type("\x1b[A", 1000);
  terminal.type("z", 2000);
  console.waitForKeystroke();
  EXPECT_EQ(terminal.discards, 1);
  // The three bytes of the arrow key count as one keystroke; the z at 2000 must stay unread.
  EXPECT_EQ(terminal.time.nowMsValue, 1000);  // the arrow key, not the later z
  ASSERT_EQ(terminal.input.size(), 1u);
  EXPECT_EQ(terminal.input.front().bytes, "z");
}

TEST_F(ConsoleFixture, PollReadsOnlyTheBytesOfTheKeyItReturns) {
  // Keys are read one at a time so that whatever is typed beyond the one in use stays in the
  // terminal for the shell. A sequence that stands for no key is consumed without result, and the
  // poll goes on to the next: "\x1b[99~n" gives "n" and leaves nothing.
  const struct {
    const char* typed;
    Text key;
    const char* leftForTheShell;
  } cases[] = {
      {"yecho typed ahead\n", "y", "echo typed ahead\n"},
      {"\x1b[Ax", Text("\0H", 2), "x"},
      {"\x1b[99~n", "n", ""},  // no key: the poll goes on with the next
      {"\xc3\xa9z", "\x82", "z"},
      {"\n\n", "\r", "\n"},  // Enter, as the terminal's input translation delivers it
  };
  for (const auto& c : cases) {
    FakeTerminal keyboard;
    Console run(keyboard, keyboard.time, calendar, tune);
    run.startConsole();
    keyboard.type(c.typed);
    EXPECT_EQ(run.pollKey(), c.key) << c.typed;
    std::string unread;
    // The fake keeps the input in chunks, so what is left is joined before it is compared.
    for (const FakeTerminal::Chunk& chunk : keyboard.input) unread += chunk.bytes;
    EXPECT_EQ(unread, c.leftForTheShell) << c.typed;
  }
}

TEST_F(ConsoleFixture, KeystrokeWaitLeavesWhatIsTypedAfterItsKey) {
  console.startConsole();
  // Arrives at 1000, after the discard at the beginning of the wait, so only reading too far could
  // lose the command behind the arrow key.
  terminal.type("\x1b[Aecho typed\n", 1000);
  console.waitForKeystroke();
  ASSERT_EQ(terminal.input.size(), 1u);
  EXPECT_EQ(terminal.input.front().bytes, "echo typed\n");
}

// Unlike waitForInput, this wait does not stop the run at the end of input: it belongs to the end
// itself, and the hand-back still has to follow.
TEST_F(ConsoleFixture, KeystrokeWaitReturnsAtTheEndOfInput) {
  console.startConsole();
  terminal.inputEnds = true;
  console.waitForKeystroke();
  EXPECT_EQ(terminal.discards, 1);
}

TEST_F(ConsoleFixture, TodayIsReadAnewAtEachCall) {
  console.startConsole();
  EXPECT_EQ(console.todayText(), "05-17-1993");
  calendar.set({2000, 1, 1});
  EXPECT_EQ(console.todayText(), "01-01-2000");
  // One read for each call: a date kept from the first call would go stale in a run that passes
  // midnight.
  EXPECT_EQ(calendar.reads, 2);
}

// --- the terminal from outside: resizes, stops, continues ---------------------------

// What a terminal that showed something else entirely shows after `bytes`.
testing::VtReplay replayOverJunk(std::string_view bytes, int rows, int columns) {
  // The cells start out as '#', so any cell that the bytes fail to draw shows up as a difference
  // from the model.
  testing::VtReplay replay(rows, columns);
  replay.fill(U'#');
  replay.feed(bytes);
  return replay;
}

// Goes on one position after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t countOf(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Adds a screen with known contents and a mark in the output, so that a test can look at just the
// bytes that an outside event caused.
struct OutsideFixture : ConsoleFixture {
  // Thirteen lines and the cursor below them, as at the first prompt.
  void startAtAPrompt() {
    console.startConsole();
    console.clearScreen();
    for (int line = 1; line <= 13; ++line) console.printLine("line " + std::to_string(line));
    shownBefore = terminal.output.size();
  }
  // Polls before it waits, so a key already in the queue is returned without sleeping. A wait may
  // also end for a resize or a stop with no key there, hence the loop.
  Text answer() {
    Text key;
    while ((key = console.pollKey()).empty()) console.waitForInput();
    return key;
  }
  std::string outputSince(std::size_t at) const { return terminal.output.substr(at); }
  std::size_t shownBefore = 0;
};

TEST_F(OutsideFixture, ResizeAtAPromptDrawsTheWholeScreenOnceAtTheNewSize) {
  startAtAPrompt();
  // Half an arrow key before the resize and its end after it: one key, nothing lost.
  terminal.type("\x1b[", 990);
  terminal.resize({12, 40}, 1000);
  terminal.type("A", 1000);
  EXPECT_EQ(answer(), std::string("\0H", 2));
  ASSERT_EQ(console.screen().rows(), 12);
  ASSERT_EQ(console.screen().columns(), 40);
  EXPECT_EQ(rowText(1), "line 4");
  EXPECT_EQ(rowText(10), "line 13");
  EXPECT_EQ(console.screen().cursorRow(), 11);
  const std::string redraw = outputSince(shownBefore);
  // One full redraw, although the resize falls between the two halves of a key.
  EXPECT_EQ(countOf(redraw, "\x1b[2J"), 1u);
  const testing::VtReplay shown = replayOverJunk(redraw, 12, 40);
  EXPECT_EQ(shown.faults(), std::vector<std::string>{});
  EXPECT_EQ(shown.differences(console.screen()), "");
  EXPECT_FALSE(shown.cursorVisible());
  // The scrolling region ends one row above the bottom of the screen.
  EXPECT_EQ(shown.regionBottom(), 11);
}

TEST_F(OutsideFixture, ResizeBelowTheStartsTenRowsIsNoErrorAndKeepsTwoRows) {
  startAtAPrompt();
  terminal.resize({1, 30}, 10);
  terminal.type("n", 20);
  EXPECT_EQ(answer(), "n");
  EXPECT_EQ(console.screen().rows(), 2);
  EXPECT_EQ(console.screen().columns(), 30);
  EXPECT_EQ(console.screen().cursorRow(), 1);
  // 36 characters on 30 columns wrap, and the line end follows; with only one row to scroll in,
  // the cursor is still on row 1 afterwards.
  console.printLine("Are you going to do it today?  (Y/N)");
  EXPECT_EQ(console.screen().cursorRow(), 1);
}

TEST_F(OutsideFixture, ResizeOfTheTerminalBehindRedirectedOutputChangesNothing) {
  terminal.stdoutTerminal = false;
  console.startConsole();
  console.printLine("question");
  // Only the keyboard is a terminal here. Its size has no bearing on redirected output, where the
  // fit rule counts on 80 columns.
  terminal.resize({12, 40}, 10);
  terminal.type("y", 20);
  EXPECT_EQ(answer(), "y");
  EXPECT_EQ(console.screen().rows(), 25);
  EXPECT_EQ(console.screen().columns(), 80);
  EXPECT_EQ(terminal.output, "question\r\n");
}

TEST_F(OutsideFixture, ResizeDuringTheKeyWaitRedrawsAndKeepsWaiting) {
  startAtAPrompt();
  terminal.resize({20, 60}, 1000);
  terminal.type("k", 2000);
  console.waitForKeystroke();
  // The resize at 1000 wakes the wait but is no keystroke, so the wait lasts until the key at
  // 2000.
  EXPECT_EQ(terminal.time.nowMsValue, 2000);
  EXPECT_EQ(console.screen().rows(), 20);
  EXPECT_EQ(replayOverJunk(outputSince(shownBefore), 20, 60).differences(console.screen()), "");
}

TEST_F(OutsideFixture, StopHandsBackAfterReadingTheWaitingKeysAndRedrawsAfter) {
  startAtAPrompt();
  terminal.stopFromOutside(100);
  terminal.type("y", 100);  // typed for the prompt, waiting when the stop comes
  // The size changes while the process is stopped, so the console has to ask for it again when it
  // goes on.
  terminal.sizeWhileStopped = TerminalSize{30, 100};
  console.waitForInput();

  ASSERT_EQ(std::count(terminal.events.begin(), terminal.events.end(), "suspend"), 1);
  EXPECT_EQ(terminal.unreadAtSuspend, 0u) << "the shell would get the keys typed for the prompt";
  // While stopped the terminal shows the screen with the cursor visible below it,
  // the whole screen scrolling and the terminal's own colours.
  testing::VtReplay stopped(25, 80);
  stopped.feed(terminal.outputAtSuspend);
  EXPECT_EQ(stopped.faults(), std::vector<std::string>{});
  EXPECT_TRUE(stopped.cursorVisible());
  EXPECT_EQ(stopped.regionTop(), 1);
  EXPECT_EQ(stopped.regionBottom(), 25);
  EXPECT_EQ(stopped.colours(), testing::VtReplay::kDefaultColours);
  // Below the thirteen lines, where the shell can print its prompt without overwriting them.
  EXPECT_EQ(stopped.cursorRow(), 14);
  // Going on: the whole screen at the size the terminal has now, and the key typed
  // before the stop answers first.
  const std::string after = outputSince(terminal.outputAtSuspend.size());
  EXPECT_EQ(countOf(after, "\x1b[2J"), 1u);
  // Junk stands for whatever the shell wrote during the stop; the redraw must cover it without
  // relying on the old contents.
  const testing::VtReplay resumed = replayOverJunk(after, 30, 100);
  EXPECT_EQ(resumed.differences(console.screen()), "");
  EXPECT_FALSE(resumed.cursorVisible());
  // Read into the key queue before the stop, and returned now without a new read.
  EXPECT_EQ(console.pollKey(), "y");
}

TEST_F(OutsideFixture, StopWithRedirectedInputHandsBackTheDisplayOnly) {
  // Set before the start. Redirected input is not read ahead at a stop, since no shell would take
  // those bytes from it.
  terminal.stdinTerminal = false;
  startAtAPrompt();
  terminal.stopFromOutside(50);
  terminal.type("y", 100);
  EXPECT_EQ(console.pollKey(), "y");
  EXPECT_EQ(std::count(terminal.events.begin(), terminal.events.end(), "suspend"), 1);
  EXPECT_EQ(terminal.time.nowMsValue, 100) << "the answer was read after the stop, not before";
}

TEST_F(OutsideFixture, StopInTheBackgroundTouchesNothingOfTheTerminal) {
  // In the background the terminal belongs to another job: no byte may be written, no key read,
  // and the process just stops.
  startAtAPrompt();
  terminal.foreground = false;  // after a stop it could not see and a bg
  terminal.stopFromOutside(10);
  terminal.type("x", 10);  // the shell's, not the program's
  console.waitForInput();
  ASSERT_EQ(std::count(terminal.events.begin(), terminal.events.end(), "suspend"), 1);
  EXPECT_EQ(terminal.outputAtSuspend.size(), shownBefore);
  EXPECT_EQ(terminal.unreadAtSuspend, 1u);
}

TEST_F(OutsideFixture, ContinueAfterAnUnseenStopTakesRawModeAgainOnlyInTheForeground) {
  startAtAPrompt();
  terminal.foreground = false;
  terminal.continueFromOutside(10);  // bg: the terminal is another job's
  terminal.resize({20, 80}, 20);     // and stays so through a resize
  terminal.type("x", 30);
  EXPECT_EQ(answer(), "x");
  EXPECT_EQ(std::count(terminal.events.begin(), terminal.events.end(), "resumeRawMode"), 0);
  // The new size must not lead to drawing yet; it is taken up with the continue in the foreground
  // below.
  EXPECT_EQ(outputSince(shownBefore), "");

  terminal.foreground = true;
  terminal.continueFromOutside(40);  // fg
  terminal.type("y", 50);
  EXPECT_EQ(answer(), "y");
  EXPECT_EQ(std::count(terminal.events.begin(), terminal.events.end(), "resumeRawMode"), 1);
  EXPECT_EQ(console.screen().rows(), 20);
  // The redraw deferred in the background has now happened once the terminal was taken again, at
  // 20 rows.
  EXPECT_EQ(replayOverJunk(outputSince(shownBefore), 20, 80).differences(console.screen()), "");
}

// --- the terminal's own colours at every hand-back ------------------------------------

// A run up to its first prompt, on a terminal with or without background-colour erase.
struct ColourRun {
  // The members stand below but are all built before this body runs. The erase flag is set ahead
  // of startConsole, and the console then draws seven banner lines, the date on row 8 and the
  // prompt on rows 10 to 13.
  explicit ColourRun(bool backgroundColourErase) {
    terminal.backgroundColourErase = backgroundColourErase;
    console.startConsole();
    console.clearScreen();
    for (int line = 1; line <= 7; ++line) console.printLine("banner " + std::to_string(line));
    console.printText("The Date is ");
    console.printText(console.todayText());
    console.printLine(" ...");
    console.placeCursor(10, 1);
    prompt();
  }
  // Four lines, so each call moves the cursor down by four rows until the window scrolls.
  void prompt() {
    console.printLine("***** BILL PAYMENT IS DUE *****");
    console.printLine("");
    console.printLine("It is time to pay the PHONE bill!");
    console.printLine("Are you going to do it today?  (Y/N)");
  }
  testing::VtReplay replay(std::string_view bytes) const {
    testing::VtReplay shown(25, 80, terminal.backgroundColourErase);
    shown.fill(U'#');
    shown.feed(bytes);
    return shown;
  }

  FakeTerminal terminal;
  FixedCalendarClock calendar{{1993, 5, 17}};
  RecordedTuneEnd tune{terminal};
  Console console{terminal, terminal.time, calendar, tune};
};

// keptRows is the number of rows above the final cursor. Those must look as printed, and
// everything from the cursor down must be blank in the terminal's default colours, so that no
// coloured area is left behind for the shell.
TEST(HandBackColours, WhatWasPrintedStaysAndEverythingFromTheCursorOnIsTheTerminals) {
  enum class Ending { kNormalEnd, kEndOfInput, kAfterTheKeyWait, kSuspend, kEndingSignal };
  const struct {
    const char* name;
    Ending ending;
    int keptRows;  // rows above the cursor, shown as printed
  } cases[] = {
      {"normal end", Ending::kNormalEnd, 0},
      {"end of input at a prompt", Ending::kEndOfInput, 13},
      {"after the key wait", Ending::kAfterTheKeyWait, 17},
      {"suspend at a prompt", Ending::kSuspend, 13},
      {"ending signal at a prompt", Ending::kEndingSignal, 13},
  };
  for (const bool erase : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (erase ? ", erasing" : ", painting"));
      // A fresh run for each pairing of ending and terminal, since an ending changes the console
      // for good.
      ColourRun run(erase);
      std::string bytes;
      switch (c.ending) {
        case Ending::kNormalEnd:
          // The clear is held back and merges with the hand-back's erase. Shown by itself, it
          // would leave the screen in the text's colours.
          run.console.clearScreen();
          run.console.restoreConsole();
          bytes = run.terminal.output;
          break;
        case Ending::kEndOfInput:
          run.console.restoreConsole();
          bytes = run.terminal.output;
          break;
        case Ending::kAfterTheKeyWait:
          // The cursor stands on row 14, so the report lands on row 15 and its line end leads to
          // row 16. The next CR LF puts the message on row 17, and the one after the key moves to
          // row 18, hence 17 rows kept.
          run.console.writeDirect("\r\nOverflow in module TALLIMER at address 0000:0000\r\n");
          run.console.writeDirect("\r\nHit any key to return to system");
          run.terminal.type("k", 1000);
          run.console.waitForKeystroke();
          run.console.writeDirect("\r\n");
          run.console.restoreConsole();
          bytes = run.terminal.output;
          break;
        case Ending::kSuspend:
          run.terminal.stopFromOutside(10);
          run.console.waitForInput();
          // Only the bytes up to the stop count; the output after it already holds the redraw for
          // going on.
          bytes = run.terminal.outputAtSuspend;
          break;
        case Ending::kEndingSignal:
          // The console does not run in this case: the bytes prepared beforehand have to do the
          // whole hand-back.
          bytes = run.terminal.output + run.terminal.signalHandBackNow();
          break;
      }
      const testing::VtReplay shown = run.replay(bytes);
      EXPECT_EQ(shown.faults(), std::vector<std::string>{});
      EXPECT_TRUE(shown.cursorVisible());
      EXPECT_EQ(shown.colours(), testing::VtReplay::kDefaultColours);
      EXPECT_EQ(shown.cursorRow(), c.keptRows + 1);
      EXPECT_EQ(shown.cursorColumn(), 1);
      // Counted, and checked once at the end, so that a wrong colour gives one failure instead of
      // up to 2000.
      int wrongCells = 0;
      for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
          const Cell wanted = row <= c.keptRows ? run.console.screen().cell(row, column)
                                                : Cell{U' ', testing::VtReplay::kDefaultColours};
          if (shown.cell(row, column) != wanted) ++wrongCells;
        }
      }
      EXPECT_EQ(wrongCells, 0);
    }
  }
}

TEST(HandBackColours, WithoutBackgroundColourEraseEveryCellIsPaintedInTheTextsColours) {
  ColourRun run(false);
  // The first prompt; then one after the window has scrolled, and the scroll's new rows.
  EXPECT_EQ(run.replay(run.terminal.output).differences(run.console.screen()), "");
  // The cursor is on row 14 and four prompts add 16 lines, more than the 25 rows hold, so the
  // window must scroll.
  for (int prompt = 0; prompt < 4; ++prompt) run.prompt();
  // Without a scroll the comparison below would pass without having looked at any newly
  // scrolled-in row.
  ASSERT_GT(run.console.screen().scrolledLines(), 0u);
  const testing::VtReplay shown = run.replay(run.terminal.output);
  EXPECT_EQ(shown.differences(run.console.screen()), "");
  EXPECT_EQ(shown.faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallimer
