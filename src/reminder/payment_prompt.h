#pragma once
// The announcement of one due bill and its one-key answer.

#include "reminder/bill_table.h"

namespace tallimer {

class Console;
class TunePlayer;

inline constexpr char kAlertTune[] = "MBt75MLL64O5ef#";

// Announces the bill, sounds the alert, waits for one key; "y" or "Y" becomes its paid flag.
void showPaymentPrompt(BillEntry& bill, Console& console, TunePlayer& tune);

}  // namespace tallimer
