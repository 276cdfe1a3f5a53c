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

float dueDayOf(const BillEntry& bill) {
  const ScopedPosition at(site::kDueDay);
  return numberValue(bill.dueDayText);
}

Text upperPaidFlagOf(const BillEntry& bill) {
  const ScopedPosition at(site::kPaidFlagCopy);
  return upperText(bill.paidFlag);
}

bool isDue(const BillEntry& bill, float todaysDay) {
  const float dueDay = dueDayOf(bill);
  const Text flag = upperPaidFlagOf(bill);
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
