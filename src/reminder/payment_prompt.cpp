#include "reminder/payment_prompt.h"

#include "console/console.h"
#include "reminder/call_sites.h"
#include "text/text.h"
#include "tune/tune_player.h"

namespace tallimer {
namespace {

void soundTheAlert(TunePlayer& tune) {
  const ScopedPosition at(site::kAlertTune);
  tune.playTune(kAlertTune);
}

// Names are shown as UTF-8 characters, so every letter is raised, not only a to z.
Text shownName(const BillEntry& bill) {
  const ScopedPosition at(site::kBillNameCopy);
  return upperUnicodeText(bill.name);
}

Text waitForAnswer(Console& console) {
  const ScopedPosition at(site::kAnswerKey);
  Text answer;
  // At a terminal pollKey returns at once and the console sleeps between polls
  // until input comes; redirected, pollKey itself waits for the next byte.
  while ((answer = console.pollKey()).empty()) console.waitForInput();
  return answer;
}

}  // namespace

void showPaymentPrompt(BillEntry& bill, Console& console, TunePlayer& tune) {
  console.printLine("***** BILL PAYMENT IS DUE *****");
  soundTheAlert(tune);
  console.printLine("");
  console.printText("It is time to pay the ");
  console.printText(shownName(bill));
  console.printLine(" bill!");
  console.printLine("Are you going to do it today?  (Y/N)");
  const Text answer = waitForAnswer(console);
  if (compareText(answer, "y") == 0 || compareText(answer, "Y") == 0) bill.paidFlag = answer;
}

}  // namespace tallimer
