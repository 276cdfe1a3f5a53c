#pragma once
// The month rollover and the due pass over the bill table.

#include <functional>

#include "reminder/bill_table.h"
#include "text/text.h"

namespace tallimer {

// Clears every paid flag when the month of `today` (the date text that the
// run showed, MM-DD-YYYY) differs from the stored one, then calls `showPrompt`
// for each bill due on its day and unpaid, in file order, each prompt answered
// before the next bill is tested.
void checkDueBills(BillTable& table, const Text& today,
                   const std::function<void(BillEntry&)>& showPrompt);

}  // namespace tallimer
