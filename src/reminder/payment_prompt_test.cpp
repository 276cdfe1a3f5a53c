/*
 * Runs the payment prompt against a fake terminal and a fake tune player, then checks the printed
 * bytes, the tune and the bill's paid flag. Keys are queued before the prompt is called, since the
 * call returns only after a key has arrived or the run has stopped. Most tests use redirected
 * streams, where the output can be compared as plain text; the last two start the console as a
 * terminal to cover escape sequences and waiting.
 */
#include "reminder/payment_prompt.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "fake_terminal.h"
#include "fake_tune_player.h"
#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

// Members are built in the order of declaration, so console must stay below the objects handed to
// its constructor.
struct PromptFixture : ::testing::Test {
  FakeTerminal terminal;
  FixedCalendarClock calendar{{1993, 5, 17}};
  FakeTunePlayer tune;
  Console console{terminal, terminal.time, calendar, tune};

  // Takes the place of a direct startConsole call; the stream flags are set before the console
  // starts.
  void redirected() {
    terminal.stdoutTerminal = terminal.stdinTerminal = false;
    console.startConsole();
  }
};

TEST_F(PromptFixture, AnnouncesPlaysTheAlertAndAsks) {
  redirected();
  terminal.type("n");
  BillEntry bill{"phone", "15", "N"};
  showPaymentPrompt(bill, console, tune);
  EXPECT_EQ(terminal.output,
            "***** BILL PAYMENT IS DUE *****\r\n"
            "\r\n"
            "It is time to pay the PHONE bill!\r\n"
            "Are you going to do it today?  (Y/N)\r\n");
  // The tune is spelled out rather than taken from kAlertTune, so a change to that constant shows
  // up here.
  EXPECT_EQ(tune.played, (std::vector<std::string>{"MBt75MLL64O5ef#"}));
  EXPECT_EQ(bill.paidFlag, "N");
}

TEST_F(PromptFixture, NameIsRaisedLetterByLetterAndTheFitRuleMeasuresWhatIsPrinted) {
  redirected();
  // Fifty-eight dotless i, 116 bytes as typed, print as 58 bytes of I: exactly the
  // room left after "It is time to pay the " on 80 columns, so no line end comes first.
  std::string dotless;
  // Each dotless i is two bytes, but its capital is the one-byte I. The lead-in takes 22 columns
  // and 22 + 58 = 80, so the name fits exactly and only " bill!" moves to the next line.
  for (int i = 0; i < 58; ++i) dotless += "\xC4\xB1";
  terminal.type("nn");
  BillEntry cafe{"Caf\xC3\xA9", "1", "N"};
  BillEntry narrow{dotless, "1", "N"};
  showPaymentPrompt(cafe, console, tune);
  showPaymentPrompt(narrow, console, tune);
  const std::string question = "Are you going to do it today?  (Y/N)\r\n";
  EXPECT_EQ(terminal.output,
            "***** BILL PAYMENT IS DUE *****\r\n\r\nIt is time to pay the CAF\xC3\x89 bill!\r\n" +
                question + "***** BILL PAYMENT IS DUE *****\r\n\r\nIt is time to pay the " +
                std::string(58, 'I') + "\r\n bill!\r\n" + question);
  EXPECT_EQ(cafe.name, "Caf\xC3\xA9") << "the list keeps the name as typed";
  EXPECT_EQ(narrow.name, dotless);
}

TEST_F(PromptFixture, OnlyExactlyYOrCapitalYMarksTheBillPaid) {
  redirected();
  struct Case {
    std::string answer;
    std::string flag;
  };
  const std::vector<Case> cases = {
      {"y", "y"},  {"Y", "Y"},    {"n", "N"}, {"N", "N"},
      {"\r", "N"}, {"\x1b", "N"}, {"1", "N"}, {std::string(1, '\x03'), "N"},
  };
  // The keys are queued together and each prompt takes just one, so both loops must run in the
  // same order.
  for (const Case& c : cases) terminal.type(c.answer);
  for (const Case& c : cases) {
    BillEntry bill{"rent", "1", "N"};
    showPaymentPrompt(bill, console, tune);
    // Shows the key as a number on failure, because several of them are control characters.
    EXPECT_EQ(bill.paidFlag, c.flag) << static_cast<int>(c.answer[0]);
  }
}

TEST_F(PromptFixture, EmptyNameLeavesTwoBlanks) {
  redirected();
  terminal.type("n");
  BillEntry bill{"", "", "N"};
  showPaymentPrompt(bill, console, tune);
  // One blank ends the lead-in and the other starts " bill!"; the empty name adds nothing between
  // them.
  EXPECT_NE(terminal.output.find("It is time to pay the  bill!\r\n"), std::string::npos);
}

TEST_F(PromptFixture, EndOfRedirectedInputEndsTheRunWithoutAnAnswer) {
  redirected();
  terminal.inputEnds = true;
  BillEntry bill{"gas", "1", "N"};
  // The stop leaves the waiting loop before an answer exists, so the flag is never assigned.
  EXPECT_EQ(stopOf([&] { showPaymentPrompt(bill, console, tune); }).currentError, kNormalEnd);
  EXPECT_EQ(bill.paidFlag, "N");
}

TEST_F(PromptFixture, AtTheKeyboardKeysThatGiveNothingDoNotAnswer) {
  console.startConsole();
  console.clearScreen();
  // An unknown sequence first, then, a second later, the y key.
  terminal.type("\x1b[99~");
  terminal.type("y", 1000);
  BillEntry bill{"water", "1", "N"};
  showPaymentPrompt(bill, console, tune);
  EXPECT_EQ(bill.paidFlag, "y");
  // The clock stands at the moment the y arrived, so the prompt kept waiting after the unknown
  // sequence instead of taking it as an answer.
  EXPECT_EQ(terminal.time.nowMsValue, 1000);
  // The key is not echoed: the screen ends at the question.
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(PromptFixture, AtTheKeyboardAnExtendedKeyAnswersNo) {
  console.startConsole();
  console.clearScreen();
  terminal.type("\x1bOP");
  BillEntry bill{"water", "1", "N"};
  showPaymentPrompt(bill, console, tune);
  EXPECT_EQ(bill.paidFlag, "N");
  // The three bytes are consumed as a single key, so none is left over to answer a later prompt.
  EXPECT_TRUE(terminal.input.empty());
}

}  // namespace
}  // namespace tallimer
