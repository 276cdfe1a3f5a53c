#include "reminder/due_check.h"

#include "reminder/call_sites.h"
#include "reminder/numbers.h"

namespace tallimer {
namespace {

void startNewMonthIfChanged(BillTable& table, float todaysMonth) {
  if (todaysMonth == table.storedMonth) return;
  table.storedMonth = todaysMonth;
  for (int i = 0; i <= table.lastUsedIndex(); ++i) table.entries[i].paidFlag = "N";
}

float dayOf(const Text& date) {
  const ScopedPosition at(site::kTodayDay);
  return numberValue(midText(date, 4, 2));
}

float monthOf(const Text& date) {
  const ScopedPosition at(site::kTodayMonth);
  return numberValue(leftText(date, 2));
}

bool isDue(const BillEntry& bill, float todaysDay) {
  float dueDay = 0;
  Text flag;
  {
    // One step that moves on from the due day to the flag, as the load's
    // does from field to field: two steps for each of 101 bills would cost
    // more than the look at most of them.
    ScopedPosition at(site::kDueDay);
    dueDay = numberValue(bill.dueDayText);
    at.moveTo(site::kPaidFlagCopy);
    flag = upperText(bill.paidFlag);
  }
  return dueDay <= todaysDay && compareText(flag, "N") == 0;
}

}  // namespace

void checkDueBills(BillTable& table, const Text& today,
                   const std::function<void(BillEntry&)>& showPrompt) {
  const float todaysDay = dayOf(today);
  const float todaysMonth = monthOf(today);
  startNewMonthIfChanged(table, todaysMonth);
  for (int i = 0; i <= table.lastUsedIndex(); ++i) {
    BillEntry& bill = table.entries[i];
    if (isDue(bill, todaysDay)) showPrompt(bill);
  }
}

}  // namespace tallimer
