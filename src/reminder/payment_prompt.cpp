#include "reminder/payment_prompt.h"

#include "console/console.h"
#include "reminder/call_sites.h"
#include "tune/tune_player.h"

namespace tallimer {
namespace {

Text waitForAnswer(Console& console) {
  return atPosition(site::kAnswerKey, [&] {
    Text answer;
    // pollKey never blocks; between polls the console sleeps until input comes.
    while ((answer = console.pollKey()).empty()) console.waitForInput();
    return answer;
  });
}

}  // namespace

void showPaymentPrompt(BillEntry& bill, Console& console, TunePlayer& tune) {
  console.printLine("***** BILL PAYMENT IS DUE *****");
  atPosition(site::kAlertTune, [&] { tune.playTune(kAlertTune); });
  console.printLine("");
  console.printText("It is time to pay the ");
  // Names are shown as UTF-8 characters, so every letter is raised, not only a to z.
  console.printText(atPosition(site::kBillNameCopy, [&] { return upperUnicodeText(bill.name); }));
  console.printLine(" bill!");
  console.printLine("Are you going to do it today?  (Y/N)");
  const Text answer = waitForAnswer(console);
  if (compareText(answer, "y") == 0 || compareText(answer, "Y") == 0) bill.paidFlag = answer;
}

}  // namespace tallimer
