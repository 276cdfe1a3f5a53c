#pragma once
// The month rollover and the due pass over the bill table.

#include <functional>

#include "reminder/bill_table.h"

namespace tallimer {

class Console;

// Clears every paid flag when the calendar month differs from the stored one,
// then calls `showPrompt` for each bill due today and unpaid, in file order,
// each prompt answered before the next bill is tested.
void checkDueBills(BillTable& table, Console& console,
                   const std::function<void(BillEntry&)>& showPrompt);

}  // namespace tallimer
