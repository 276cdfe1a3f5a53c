#include "reminder/reminder_run.h"

#include <array>

#include "console/console.h"
#include "reminder/bill_list.h"
#include "reminder/call_sites.h"
#include "reminder/due_check.h"
#include "reminder/payment_prompt.h"

namespace tallimer {
namespace {

constexpr std::array<const char*, 7> kBanner = {
    "Tallimer",     "by", "Quillfen Software", "Box 472", "Vorlanth Bend, Qx, 00000",
    "555-555-0147", "",
};

// Gives the date it shows: the run's one reading of the clock, which the
// rollover and every due check use too. "Today" is the day that the screen
// shows, however long the load takes and whenever midnight passes.
Text showBannerAndDate(Console& console) {
  for (const char* line : kBanner) console.printLine(line);
  console.printText("The Date is ");
  Text today = console.todayText();
  console.printText(today);
  console.printLine(" ...");
  return today;
}

// The prompts begin on row 10, which a terminal of fewer rows does not have.
void moveBelowTheBanner(Console& console) {
  const ScopedPosition at(site::kPlaceCursor);
  console.placeCursor(10, 1);
}

}  // namespace

void runReminder(Console& console, TunePlayer& tune, FileSystem& files) {
  console.clearScreen();
  const Text today = showBannerAndDate(console);
  moveBelowTheBanner(console);

  BillTable table;
  BillListFile list(files, table);
  checkDueBills(table, today, [&](BillEntry& bill) { showPaymentPrompt(bill, console, tune); });
  list.saveBillList(table);

  console.clearScreen();
}

}  // namespace tallimer
