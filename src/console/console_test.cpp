#include "console/console.h"

#include <gtest/gtest.h>

#include "fake_terminal.h"
#include "system/stop.h"

namespace tallimer {
namespace {

struct ConsoleFixture : ::testing::Test {
  FakeTerminal terminal;
  FixedClock clock{{1993, 5, 17}};
  bool tunePlaying = false;
  int tuneChecks = 0;
  Console console{terminal, clock, [this] {
                    ++tuneChecks;
                    // The tune ends after a few checks, as if time went by.
                    if (tuneChecks >= 3) tunePlaying = false;
                    return tunePlaying;
                  }};

  void startRedirected() {
    terminal.stdoutTerminal = false;
    terminal.stdinTerminal = false;
    console.startConsole();
  }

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

int errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return stop.currentError;
  }
  return -1;
}

// --- geometry ----------------------------------------------------------------

TEST_F(ConsoleFixture, TakesTheTerminalSizeOnlyWhenOutputIsATerminal) {
  terminal.terminalSize = TerminalSize{40, 100};
  console.startConsole();
  EXPECT_EQ(console.screen().rows(), 40);
  EXPECT_EQ(console.screen().columns(), 100);

  FakeTerminal redirected;
  redirected.stdoutTerminal = false;
  redirected.terminalSize = TerminalSize{40, 100};
  Console other(redirected, clock, [] { return false; });
  other.startConsole();
  EXPECT_EQ(other.screen().rows(), 25);
  EXPECT_EQ(other.screen().columns(), 80);
}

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
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 81}, {1, 0}, {-1, 1}}) {
    EXPECT_EQ(errorOf([&] { console.placeCursor(row, column); }), kIllegalFunctionCall)
        << row << "," << column;
    EXPECT_EQ(console.screen().cursorRow(), 25);
  }
}

TEST_F(ConsoleFixture, TinyTerminalRefusesRowTen) {
  terminal.terminalSize = TerminalSize{8, 80};
  console.startConsole();
  EXPECT_EQ(errorOf([&] { console.placeCursor(10, 1); }), kIllegalFunctionCall);
}

// --- redirected output ---------------------------------------------------------

TEST_F(ConsoleFixture, RedirectedBannerIsLinesEndedByCrLf) {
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
  terminal.type("y");
  console.printLine("question");
  EXPECT_EQ(console.pollKey(), "y");
  EXPECT_EQ(terminal.output, "question\r\n");
  console.printText("report follows");
  console.writeDirect("\r\nreport\r\n");
  EXPECT_EQ(terminal.output, "question\r\nreport follows\r\nreport\r\n");
}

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
    Console redirected(out, clock, [] { return false; });
    redirected.startConsole();
    redirected.printText(c.before);
    redirected.printText(c.text);
    redirected.restoreConsole();
    EXPECT_EQ(out.output, c.expected) << c.before.size() << "+" << c.text.size();
  }
}

TEST_F(ConsoleFixture, RedirectedLineEndCodesBecomeCrLfAndOtherControlsPassAsBytes) {
  startRedirected();
  console.printText(std::string("a\nb\rc\a\bd\x1b", 9));
  console.restoreConsole();
  EXPECT_EQ(terminal.output, std::string("a\r\nb\r\nc\a\bd\x1b", 11));
  EXPECT_EQ(terminal.bells, 0);
}

TEST_F(ConsoleFixture, WriteDirectRedirectedPassesBytesUnchanged) {
  startRedirected();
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
  EXPECT_NE(terminal.output.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(terminal.output.find("Tallimer"), std::string::npos);
  // A signal that kills the run must still be able to hand the terminal back.
  EXPECT_NE(terminal.signalHandBack.find("\x1b[?25h"), std::string::npos);
}

TEST_F(ConsoleFixture, RestoreShowsTheCursorAndHandsBackTheModes) {
  console.startConsole();
  console.clearScreen();
  console.printLine("x");
  console.restoreConsole();
  EXPECT_EQ(terminal.handBacks, 1);
  const std::size_t show = terminal.output.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos);
  EXPECT_EQ(terminal.events.back(), "handBack");
}

TEST_F(ConsoleFixture, RestoreWithoutScreenUseWritesNothing) {
  console.startConsole();
  console.restoreConsole();
  EXPECT_EQ(terminal.output, "");
  EXPECT_EQ(terminal.handBacks, 1);
}

TEST_F(ConsoleFixture, BellWaitsForTheTuneToEnd) {
  console.startConsole();
  console.clearScreen();
  tunePlaying = true;
  console.printText("\a");
  EXPECT_EQ(terminal.bells, 1);
  EXPECT_FALSE(tunePlaying);
  EXPECT_GE(tuneChecks, 3);
}

TEST_F(ConsoleFixture, BellWaitsNoLongerThanTwoSecondsForATuneThatNeverEnds) {
  Console stuck{terminal, clock, [] { return true; }};
  stuck.startConsole();
  stuck.clearScreen();
  const std::int64_t before = terminal.nowMs();
  stuck.printText("\a");
  EXPECT_EQ(terminal.bells, 1);
  EXPECT_EQ(terminal.nowMs() - before, 2000);
}

TEST_F(ConsoleFixture, WriteDirectOnTheDisplayMovesTheCursorBelowTheReport) {
  console.startConsole();
  console.clearScreen();
  console.placeCursor(10, 1);
  console.writeDirect("\r\nFile not found in module TALLIMER at address 0002:0010\r\n");
  EXPECT_EQ(rowText(11), "File not found in module TALLIMER at address 0002:0010");
  EXPECT_EQ(console.screen().cursorRow(), 12);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

// --- keys ------------------------------------------------------------------------

TEST_F(ConsoleFixture, PollReturnsEmptyAtOnceAndThenTypedKeysInOrder) {
  console.startConsole();
  EXPECT_EQ(console.pollKey(), "");
  terminal.type("yY\r\x1bOP");
  EXPECT_EQ(console.pollKey(), "y");
  EXPECT_EQ(console.pollKey(), "Y");
  EXPECT_EQ(console.pollKey(), "\r");
  EXPECT_EQ(console.pollKey(), std::string("\0;", 2));
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_EQ(terminal.readsThatWaited, 0);
}

TEST_F(ConsoleFixture, WaitForInputSleepsUntilAKeyArrives) {
  console.startConsole();
  terminal.type("n", 5000);
  console.waitForInput();
  EXPECT_EQ(terminal.nowMsValue, 5000);
  EXPECT_EQ(console.pollKey(), "n");
}

TEST_F(ConsoleFixture, LoneEscapeCountsAfterItsDeadline) {
  console.startConsole();
  terminal.type("\x1b");
  EXPECT_EQ(console.pollKey(), "");
  console.waitForInput();
  EXPECT_EQ(console.pollKey(), "\x1b");
}

TEST_F(ConsoleFixture, EndOfTerminalInputEndsTheRunNormally) {
  console.startConsole();
  terminal.inputEnds = true;
  EXPECT_EQ(errorOf([&] { console.waitForInput(); }), 0);
}

TEST_F(ConsoleFixture, RedirectedPollReadsBytesAndItsEndEndsTheRun) {
  startRedirected();
  terminal.type("n\xff");
  terminal.inputEnds = true;
  EXPECT_EQ(console.pollKey(), "n");
  EXPECT_EQ(console.pollKey(), "\xff");
  EXPECT_EQ(errorOf([&] { console.pollKey(); }), 0);
}

TEST_F(ConsoleFixture, KeystrokeWaitDiscardsTypeAheadAndTakesOneKey) {
  console.startConsole();
  terminal.type("abc");
  terminal.type("\x1b[A", 1000);
  terminal.type("z", 2000);
  console.waitForKeystroke();
  EXPECT_EQ(terminal.discards, 1);
  EXPECT_EQ(terminal.nowMsValue, 1000);  // the arrow key, not the later z
  ASSERT_EQ(terminal.input.size(), 1u);
  EXPECT_EQ(terminal.input.front().bytes, "z");
}

TEST_F(ConsoleFixture, KeystrokeWaitReturnsAtTheEndOfInput) {
  console.startConsole();
  terminal.inputEnds = true;
  console.waitForKeystroke();
  EXPECT_EQ(terminal.discards, 1);
}

TEST_F(ConsoleFixture, TodayIsReadAnewAtEachCall) {
  console.startConsole();
  EXPECT_EQ(console.todayText(), "05-17-1993");
  clock.set({2000, 1, 1});
  EXPECT_EQ(console.todayText(), "01-01-2000");
  EXPECT_EQ(clock.reads, 2);
}

}  // namespace
}  // namespace tallimer
