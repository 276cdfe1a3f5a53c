#pragma once
// The bill list as the run holds it.

#include <array>

#include "text/text.h"

namespace tallimer {

struct BillEntry {
  Text name;
  Text dueDayText;
  Text paidFlag;
  friend bool operator==(const BillEntry&, const BillEntry&) = default;
};

inline constexpr int kBillPlaces = 101;  // indexes 0 to 100

struct BillTable {
  float storedMonth = 0;
  std::array<BillEntry, kBillPlaces> entries;
  // The index of the entry being read when the data ended; entries 0 to lastIndex are used.
  float lastIndex = 0;

  int lastUsedIndex() const { return static_cast<int>(lastIndex); }
  friend bool operator==(const BillTable&, const BillTable&) = default;
};

}  // namespace tallimer
