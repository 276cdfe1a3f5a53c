#include "reminder/reminder_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_log.h"
#include "console/console.h"
#include "fake_file_system.h"
#include "fake_terminal.h"
#include "fake_tune_player.h"
#include "reminder/call_sites.h"
#include "stop_testing.h"
#include "vt_replay.h"

namespace tallimer {
namespace {

using testing::VtReplay;
using Step = FakeFileSystem::Step;

// April's list, read on the 17th of May: Phone was paid in April and is due
// today, Rent was paid and is due later, Gas is due and unpaid.
const std::string kAprilList = " 4 \r\nPhone\r\n17\r\ny\r\nRent\r\n25\r\ny\r\nGas\r\n9\r\nN\r\n";

struct RunFixture : ::testing::Test {
  CallLog log;
  FakeTerminal terminal;
  FixedCalendarClock calendar{{1993, 5, 17}};
  FakeTunePlayer tune;
  FakeFileSystem files;
  Console console{terminal, terminal.time, calendar, tune};

  RunFixture() { terminal.log = calendar.log = tune.log = files.log = &log; }
  void run(TerminalSize size = {25, 80}) {
    terminal.terminalSize = size;
    console.startConsole();
    runReminder(console, tune, files);
  }
};

// What the terminal shows after each logged call: the written frames replayed
// onto a terminal that starts full of someone else's output.
class Viewer {
 public:
  explicit Viewer(TerminalSize size) : replay_(size.rows, size.columns) { replay_.fill(U'#'); }
  void follow(const LoggedCall& call) {
    if (call.call == "write") replay_.feed(call.bytes);
  }
  std::string row(int number) const {
    std::string text;
    for (int column = 1; column <= replay_.columns(); ++column) {
      appendUtf8(text, replay_.cell(number, column).glyph);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool blank() const {
    for (int number = 1; number <= replay_.rows(); ++number) {
      if (!row(number).empty()) return false;
    }
    return true;
  }
  const VtReplay& replay() const { return replay_; }

 private:
  VtReplay replay_;
};

struct Milestone {
  std::string what;
  std::function<bool(const LoggedCall&, const Viewer&)> reached;
};

// The log's calls, replayed in order, must reach every milestone in turn: a
// milestone counts only after the one before it.
void expectInOrder(const CallLog& log, TerminalSize size, const std::vector<Milestone>& order) {
  Viewer viewer(size);
  std::size_t next = 0;
  for (const LoggedCall& call : log.calls) {
    viewer.follow(call);
    if (next < order.size() && order[next].reached(call, viewer)) ++next;
  }
  if (next < order.size()) {
    ADD_FAILURE() << "never " << order[next].what
                  << (next == 0 ? std::string() : " after " + order[next - 1].what);
  }
  EXPECT_TRUE(viewer.replay().faults().empty());
}

bool wrote(const LoggedCall& call) {
  return call.call == "write";
}

TEST_F(RunFixture, ClearsShowsTheDateLoadsAsksSavesAndClears) {
  files.addFile("bills.txt", kAprilList);
  // The answers come from a file, so that a prompt too many ends the run at
  // the input's end instead of waiting for a key; the display is the terminal.
  terminal.stdinTerminal = false;
  terminal.type("yn");
  terminal.inputEnds = true;
  bool returned = false;
  EXPECT_EQ(stopNumberOf([&] {
              run();
              returned = true;
            }),
            kNormalEnd);
  ASSERT_TRUE(returned) << "the input ran out before the run's end";
  // The run's last clear is shown with the hand-back, in the terminal's own
  // colours, as the end sequence hands the console back.
  console.restoreConsole();

  const std::vector<Milestone> order = {
      {"the screen cleared",
       [](const LoggedCall& call, const Viewer& view) { return wrote(call) && view.blank(); }},
      {"the banner shown",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.row(1) == "Tallimer" && view.row(6) == "555-555-0147";
       }},
      {"the date read",
       [](const LoggedCall& call, const Viewer& view) {
         return call.call == "today" && view.row(8) == "The Date is";
       }},
      {"the date shown",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.row(8) == "The Date is 05-17-1993 ...";
       }},
      {"the cursor on row 10",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.replay().cursorRow() == 10 && view.replay().cursorColumn() == 1;
       }},
      {"the list opened",
       [](const LoggedCall& call, const Viewer&) { return call.call == "file open"; }},
      {"the list read",
       [](const LoggedCall& call, const Viewer&) { return call.call == "file read"; }},
      // Phone, paid last month, is asked for only once the rollover has cleared its flag.
      {"the alert for Phone, after the rollover",
       [](const LoggedCall& call, const Viewer& view) {
         return call.call == "play" && view.row(10) == "***** BILL PAYMENT IS DUE *****" &&
                view.row(12).empty();
       }},
      {"Phone's prompt shown",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.row(12) == "It is time to pay the PHONE bill!" &&
                view.row(13) == "Are you going to do it today?  (Y/N)";
       }},
      {"Phone's answer read",
       [](const LoggedCall& call, const Viewer&) {
         return call.call == "read" && call.bytes == "y";
       }},
      {"the alert for Gas",
       [](const LoggedCall& call, const Viewer& view) {
         return call.call == "play" && view.row(14) == "***** BILL PAYMENT IS DUE *****";
       }},
      {"Gas's prompt shown",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.row(16) == "It is time to pay the GAS bill!" &&
                view.row(17) == "Are you going to do it today?  (Y/N)";
       }},
      {"Gas's answer read", [](const LoggedCall& call,
                               const Viewer&) { return call.call == "read" && call.bytes == "n"; }},
      {"the list saved",
       [](const LoggedCall& call, const Viewer&) { return call.call == "file replace"; }},
      {"the list closed",
       [](const LoggedCall& call, const Viewer&) { return call.call == "file close"; }},
      {"the screen cleared at the end, in the terminal's own colours",
       [](const LoggedCall& call, const Viewer& view) {
         return wrote(call) && view.blank() &&
                view.replay().cell(1, 1).attribute == VtReplay::kDefaultColours;
       }},
  };
  expectInOrder(log, {25, 80}, order);

  EXPECT_EQ(calendar.reads, 1) << "one reading of the date serves the whole run";
  EXPECT_EQ(tune.played.size(), 2U);
  EXPECT_EQ(files.calls(Step::kOpenForReading), 1);
  EXPECT_EQ(files.calls(Step::kReplace), 1);
  EXPECT_EQ(files.openHandles(), 0U);
  // May's list: every April flag cleared, then Phone's answer kept.
  EXPECT_EQ(files.contentOf("bills.txt"),
            " 5 \r\nPhone\r\n17\r\ny\r\nRent\r\n25\r\nN\r\nGas\r\n9\r\nN\r\n");
}

// Row 10 is placed before the list is touched: a terminal too short for it
// stops the run there, with the banner and the date shown and the list unread.
TEST_F(RunFixture, ATerminalWithoutRowTenStopsTheRunBeforeTheLoad) {
  files.addFile("bills.txt", kAprilList);
  const ProgramStop stop = stopOf([&] { run({9, 80}); });
  EXPECT_EQ(stop.currentError, kIllegalFunctionCall);
  EXPECT_EQ(stop.position, (CallPosition{0x0001, 0x0010}));
  EXPECT_EQ(files.calls(Step::kOpenForReading), 0);
  EXPECT_EQ(files.contentOf("bills.txt"), kAprilList);

  Viewer viewer({9, 80});
  for (const LoggedCall& call : log.calls) viewer.follow(call);
  // The date's line end has scrolled the window of rows 1 to 8 by one.
  EXPECT_EQ(viewer.row(5), "555-555-0147");
  EXPECT_EQ(viewer.row(7), "The Date is 05-17-1993 ...");
}

// Ten rows are enough: the run goes on to the load, which stops without a list.
TEST_F(RunFixture, ATerminalOfTenRowsGoesOnToTheLoad) {
  const ProgramStop stop = stopOf([&] { run({10, 80}); });
  EXPECT_EQ(stop.currentError, kFileNotFound);
  EXPECT_EQ(stop.position, site::kLoadOpen);
}

}  // namespace
}  // namespace tallimer
