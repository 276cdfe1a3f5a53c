// Whatever a load accepts survives a save: load, save, load gives the same
// texts and lastIndex, and a month that shows the same text. The one exception
// is a month whose seven-digit text is a power of ten whose nearest
// single-precision value lies below it: 1.00000006E+28 saves as 1E+28, which
// reads back as 9.99999944E+27 and so saves as 9.999999E+27. Seven digits
// cannot name every single-precision value, so the bytes are stable only from
// the second save on; they are stable at once whenever the month's text reads
// back to a value that shows the same text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reminder/bill_reader.h"
#include "reminder/bill_writer.h"
#include "reminder/numbers.h"
#include "system/stop.h"

namespace {

using namespace tallimer;

void require(bool holds) {
  if (!holds) std::abort();
}

BillTable loadOfSaved(const Text& saved) {
  BillTable table;
  try {
    readBillTable(saved, table);
  } catch (const ProgramStop&) {
    std::abort();  // the save wrote something the load refuses
  }
  return table;
}

// Whether a number's text names a power of ten: its digits, without the
// exponent, are a single 1 among zeros.
bool namesPowerOfTen(std::string_view text) {
  int ones = 0;
  for (char c : text.substr(0, text.find('E'))) {
    if (c == '1') ++ones;
    if (c >= '2' && c <= '9') return false;
  }
  return ones == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BillTable loaded;
  try {
    readBillTable(bytes, loaded);
  } catch (const ProgramStop&) {
    return 0;  // a refused file is never saved
  }
  const Text saved = billListBytes(loaded);
  const BillTable again = loadOfSaved(saved);
  require(again.lastIndex == loaded.lastIndex);
  for (int i = 0; i <= loaded.lastUsedIndex(); ++i) require(again.entries[i] == loaded.entries[i]);

  const Text monthText = formatNumber(loaded.storedMonth);
  const Text savedAgain = billListBytes(again);
  if (formatNumber(again.storedMonth) == monthText) {
    require(savedAgain == saved);
  } else {
    // Only a power of ten read back below itself may change, and only the month line.
    require(namesPowerOfTen(monthText));
    require(std::abs(again.storedMonth) < std::abs(textToNumber(monthText)));
    require(savedAgain.substr(savedAgain.find('\n')) == saved.substr(saved.find('\n')));
  }
  require(billListBytes(loadOfSaved(savedAgain)) == savedAgain);
  return 0;
}
