/*
 * Exercises the month rollover and the due test, first through checkDueBills alone and then
 * through a whole runReminder. Most cases build a table, fix the date with a fake clock, and
 * compare the prompted bills, the flags and the stored month afterwards. The date reaches
 * checkDueBills as the console's own text, so the console must be started before the pass. Further
 * tests check that the run reads the clock once, that an answer lands in the table, and that an
 * unreadable due day stops the pass at its bill.
 */
#include "reminder/due_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "console/console.h"
#include "fake_file_system.h"
#include "fake_terminal.h"
#include "fake_tune_player.h"
#include "reminder/reminder_run.h"
#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

struct Bill {
  const char* dueDay;
  const char* flag;
};

BillTable tableOf(float storedMonth, const std::vector<Bill>& bills) {
  BillTable table;
  table.storedMonth = storedMonth;
  for (std::size_t i = 0; i < bills.size(); ++i) {
    table.entries[i] = {"bill" + std::to_string(i), bills[i].dueDay, bills[i].flag};
  }
  // Needs at least one bill, because the unsigned size() - 1 wraps for an empty list. A file with
  // only a month line is therefore given as one bill with empty texts.
  table.lastIndex = static_cast<float>(bills.size() - 1);
  return table;
}

struct DuePass {
  std::vector<int> prompted;  // indexes, in the order prompted
  std::vector<std::string> flagsAfter;
  float monthAfter = 0;
};

DuePass runDuePass(BillTable& table, CalendarDate today,
                   const std::function<void(BillEntry&)>& answer = {}) {
  FakeTerminal terminal;
  terminal.stdoutTerminal = terminal.stdinTerminal = false;
  FixedCalendarClock calendar(today);
  FakeTunePlayer tune;
  Console console(terminal, terminal.time, calendar, tune);
  console.startConsole();
  DuePass pass;
  checkDueBills(table, console.todayText(), [&](BillEntry& bill) {
    // checkDueBills hands over a reference into table.entries, not a copy, so the distance from
    // the first entry is the bill's index.
    pass.prompted.push_back(static_cast<int>(&bill - table.entries.data()));
    // The default answer is an empty std::function, and calling one throws, hence the test.
    // Without an answer the flags change only through the rollover.
    if (answer) answer(bill);
  });
  // Read after the pass, so the flags show both the rollover's "N" and whatever the answers
  // stored.
  for (int i = 0; i <= table.lastUsedIndex(); ++i)
    pass.flagsAfter.push_back(table.entries[i].paidFlag);
  pass.monthAfter = table.storedMonth;
  return pass;
}

struct DueCase {
  const char* name;
  float storedMonth;
  CalendarDate today;
  std::vector<Bill> bills;
  std::vector<int> expectedPrompts;
  std::vector<std::string> expectedFlags;
  float expectedMonth;
};

TEST(DueCheck, DecidesWhichBillsAreDue) {
  // Due days go through numberValue: "15th" reads as 15, while "rent" and "" read as 0 and so are
  // due on any day. Floats near 17 lie about 0.0000019 apart, so 17.0000001 rounds to 17 but
  // 17.00001 stays above it. In the new-month case June 1 differs from the stored 5, so every flag
  // becomes "N" before the due test, and the bill due on the 2nd is still left out. The same
  // clearing makes the single empty bill due, since its day is 0 and its flag is now "N".
  const std::vector<DueCase> cases = {
      {"before, on and after the due day",
       5,
       {1993, 5, 17},
       {{"15", "N"}, {"17", "N"}, {"18", "N"}},
       {0, 1},
       {"N", "N", "N"},
       5},
      {"lower-case n is unpaid; everything else is paid",
       5,
       {1993, 5, 17},
       {{"1", "n"}, {"1", "y"}, {"1", "Y"}, {"1", "yes"}, {"1", "NO"}, {"1", " N"}, {"1", ""}},
       {0},
       {"n", "y", "Y", "yes", "NO", " N", ""},
       5},
      {"texts read by the number rule",
       5,
       {1993, 5, 15},
       {{"15th", "N"}, {"05", "N"}, {"rent", "N"}, {"", "N"}, {"16", "N"}},
       {0, 1, 2, 3},
       {"N", "N", "N", "N", "N"},
       5},
      {"single precision: 17.0000001 is 17, 17.00001 is not",
       5,
       {1993, 5, 17},
       {{"17.0000001", "N"}, {"17.00001", "N"}},
       {0},
       {"N", "N"},
       5},
      {"a new month clears every flag first",
       5,
       {1993, 6, 1},
       {{"1", "y"}, {"", "Y"}, {"x", "paid"}, {"2", "y"}},
       {0, 1, 2},
       {"N", "N", "N", "N"},
       6},
      {"December to January rolls over", 12, {1994, 1, 5}, {{"5", "y"}}, {0}, {"N"}, 1},
      {"a stored month that is no month rolls over",
       0,
       {1994, 3, 31},
       {{"31", "Y"}},
       {0},
       {"N"},
       3},
      {"the same month a year later does not roll over",
       5,
       {1994, 5, 31},
       {{"1", "y"}},
       {},
       {"y"},
       5},
      {"a list of the month line only, no rollover", 5, {1993, 5, 17}, {{"", ""}}, {}, {""}, 5},
      {"a list of the month line only, rolled over", 4, {1993, 5, 17}, {{"", ""}}, {0}, {"N"}, 5},
  };
  for (const DueCase& c : cases) {
    // Each case gets a table of its own, since the pass changes the flags and the month in place.
    BillTable table = tableOf(c.storedMonth, c.bills);
    const DuePass pass = runDuePass(table, c.today);
    EXPECT_EQ(pass.prompted, c.expectedPrompts) << c.name;
    EXPECT_EQ(pass.flagsAfter, c.expectedFlags) << c.name;
    EXPECT_EQ(pass.monthAfter, c.expectedMonth) << c.name;
  }
}

// The system's calendar across midnight: each reading gives the next date, the last
// one stays.
class TickingCalendarClock final : public CalendarClock {
 public:
  explicit TickingCalendarClock(std::vector<CalendarDate> dates) : dates_(std::move(dates)) {}
  CalendarDate today() override {
    // Readings past the end repeat the last date, while `reads` goes on counting. The list must
    // hold at least one date.
    const CalendarDate date = dates_[std::min(reads, dates_.size() - 1)];
    ++reads;
    return date;
  }
  std::size_t reads = 0;

 private:
  std::vector<CalendarDate> dates_;
};

// The date line's reading is the run's one reading: a second one, taken after
// midnight passed during the load, would announce the next day's bills and save
// the next month under a date line of the day before.
TEST(DueCheck, TheDateLineIsTheRunsOneReadingOfTheClock) {
  struct Case {
    const char* name;
    std::vector<CalendarDate> readings;
    const char* storedMonth;
    const char* shownDate;
    std::vector<std::string> expectedPrompts;
    const char* savedMonthLine;
  };
  // With December stored, the reading 12-31 causes no rollover, and only bill1, unpaid and due on
  // the 31st, is prompted. Using January 1 for the pass would clear all flags, prompt bill2 and
  // save month 1.
  const std::vector<Case> cases = {
      // The last second of the year, then the first: still the 31st of December.
      {"December then January",
       {{1993, 12, 31}, {1994, 1, 1}},
       "12",
       "12-31-1993",
       {"BILL1"},
       " 12 \r\n"},
      {"May then June", {{1993, 5, 31}, {1993, 6, 1}}, "5", "05-31-1993", {"BILL1"}, " 5 \r\n"},
      // The first second of June throughout: a new month, only the 1st is due.
      {"June", {{1993, 6, 1}, {1993, 6, 1}}, "5", "06-01-1993", {"BILL2"}, " 6 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem files;
    // Paid this month, due on the 31st, due on the 1st.
    files.addFile("bills.txt", std::string(c.storedMonth) +
                                   "\r\nbill0\r\n15\r\ny\r\nbill1\r\n31\r\nN\r\n"
                                   "bill2\r\n1\r\ny\r\n");
    FakeTerminal terminal;
    terminal.stdoutTerminal = terminal.stdinTerminal = false;
    // One key for each of the three bills, though every case expects a single prompt.
    terminal.type("nnn");
    TickingCalendarClock calendar(c.readings);
    FakeTunePlayer tune;
    Console console(terminal, terminal.time, calendar, tune);
    console.startConsole();
    runReminder(console, tune, files);
    EXPECT_NE(terminal.output.find(std::string("The Date is ") + c.shownDate), std::string::npos);
    std::vector<std::string> prompted;
    // Looks the names up in file order, so this shows which bills were prompted but not in what
    // order. The file holds the names in lower case; the prompt shows them in capitals.
    for (const char* name : {"BILL0", "BILL1", "BILL2"}) {
      if (terminal.output.find(std::string("pay the ") + name + " bill") != std::string::npos) {
        prompted.emplace_back(name);
      }
    }
    EXPECT_EQ(prompted, c.expectedPrompts);
    EXPECT_TRUE(files.contentOf("bills.txt")->starts_with(c.savedMonthLine))
        << *files.contentOf("bills.txt");
    // The June case needs this count: both of its readings give the same date, so a second reading
    // would change nothing in the output.
    EXPECT_EQ(calendar.reads, 1u);
  }
}

TEST(DueCheck, EachPromptCompletesBeforeTheNextBillIsTested) {
  BillTable table = tableOf(5, {{"1", "N"}, {"1", "N"}});
  std::vector<std::string> seenFlags;
  const DuePass pass = runDuePass(table, {1993, 5, 17}, [&](BillEntry& bill) {
    seenFlags.push_back(table.entries[1].paidFlag);
    // The answer is written through the reference straight into the table, which is why flagsAfter
    // holds "y" for both bills. Marking the first one paid must not keep the second from being
    // prompted.
    bill.paidFlag = "y";
  });
  EXPECT_EQ(pass.prompted, (std::vector<int>{0, 1}));
  EXPECT_EQ(pass.flagsAfter, (std::vector<std::string>{"y", "y"}));
}

TEST(DueCheck, BadDueDayStopsWhenThatBillIsTestedAfterEarlierPrompts) {
  struct Case {
    const char* dueDay;
    ErrorNumber error;
  };
  // 1E39 is a valid double but exceeds the largest float, about 3.4E38, so toSingle stops with the
  // overflow. In "1.5%" the mark demands a whole number, and the point breaks that before any
  // range matters.
  for (const Case& c : {Case{"1E39", kOverflow}, Case{"1.5%", kTypeMismatch}}) {
    BillTable table = tableOf(5, {{"1", "N"}, {c.dueDay, "N"}, {"1", "N"}});
    int prompts = 0;
    FakeTerminal terminal;
    terminal.stdoutTerminal = terminal.stdinTerminal = false;
    FixedCalendarClock calendar({1993, 5, 17});
    FakeTunePlayer tune;
    Console console(terminal, terminal.time, calendar, tune);
    console.startConsole();
    // The lambdas capture by reference, so `prompts` keeps its count when the stop cuts the pass
    // short.
    const ProgramStop stop =
        stopOf([&] { checkDueBills(table, console.todayText(), [&](BillEntry&) { ++prompts; }); });
    EXPECT_EQ(stop.currentError, c.error) << c.dueDay;
    // This is the position of kDueDay: the stop comes before the step moves on to the paid flag.
    EXPECT_EQ(stop.position, (CallPosition{0x0004, 0x0030})) << c.dueDay;
    // Only the first bill was prompted; the third, though due and unpaid, is never reached.
    EXPECT_EQ(prompts, 1) << c.dueDay;
  }
}

}  // namespace
}  // namespace tallimer
