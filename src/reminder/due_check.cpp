#include "reminder/due_check.h"

#include "console/console.h"
#include "reminder/call_sites.h"
#include "reminder/numbers.h"

namespace tallimer {
namespace {

void startNewMonthIfChanged(BillTable& table, float todaysMonth) {
  if (todaysMonth == table.storedMonth) return;
  table.storedMonth = todaysMonth;
  for (int i = 0; i <= table.lastUsedIndex(); ++i) table.entries[i].paidFlag = "N";
}

bool isDue(const BillEntry& bill, float todaysDay) {
  const float dueDay = atPosition(site::kDueDay, [&] { return numberValue(bill.dueDayText); });
  const Text flag = atPosition(site::kPaidFlagCopy, [&] { return upperText(bill.paidFlag); });
  return dueDay <= todaysDay && compareText(flag, "N") == 0;
}

}  // namespace

void checkDueBills(BillTable& table, Console& console,
                   const std::function<void(BillEntry&)>& showPrompt) {
  // One reading of the clock for both: a second reading in the next second could
  // fall in the next month, and pair the last day of one month with the other.
  const Text today = atPosition(site::kTodayDay, [&] { return console.todayText(); });
  const float todaysDay =
      atPosition(site::kTodayDay, [&] { return numberValue(midText(today, 4, 2)); });
  const float todaysMonth =
      atPosition(site::kTodayMonth, [&] { return numberValue(leftText(today, 2)); });
  startNewMonthIfChanged(table, todaysMonth);
  for (int i = 0; i <= table.lastUsedIndex(); ++i) {
    BillEntry& bill = table.entries[i];
    if (isDue(bill, todaysDay)) showPrompt(bill);
  }
}

}  // namespace tallimer
