// Whatever a load accepts must survive a save: load, save, load gives the
// same texts and lastIndex, and saving that again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reminder/bill_reader.h"
#include "reminder/bill_writer.h"
#include "system/stop.h"

namespace {

using namespace tallimer;

void require(bool holds) {
  if (!holds) std::abort();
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
  BillTable again;
  try {
    readBillTable(saved, again);
  } catch (const ProgramStop&) {
    std::abort();  // the save wrote something the load refuses
  }
  require(again.lastIndex == loaded.lastIndex);
  for (int i = 0; i <= loaded.lastUsedIndex(); ++i) require(again.entries[i] == loaded.entries[i]);
  require(billListBytes(again) == saved);
  return 0;
}
