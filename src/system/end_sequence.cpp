#include "system/end_sequence.h"

#include "system/message_table.h"
#include "system/report.h"

namespace tallimer {
namespace {

void keyWait(EndServices& services) {
  services.writeDirect("\r\n");
  services.writeDirect(lookUpMessage(kHitAnyKeyKey));
  services.waitForKeystroke();
  services.writeDirect("\r\n");
}

void writeReport(const ProgramStop& stop, EndServices& services) {
  if (stop.currentError != 0) services.writeDirect(formatReport(stop));
}

}  // namespace

int runEndSequence(const ProgramStop& stop, EndServices& services) {
  ProgramStop ending = stop;
  writeReport(ending, services);
  if (!isStartUpKey(ending.currentError)) {
    try {
      services.stopTune();
    } catch (const ProgramStop& failure) {
      // Releasing the tune storage failed; the tune is silent by now. The new
      // stop is reported and replaces the first, and the tune is not touched again.
      ending = failure;
      writeReport(ending, services);
    }
    if (isErrorNumber(ending.currentError) && services.personAtConsole()) keyWait(services);
  }
  services.restoreConsole();
  return 0;
}

}  // namespace tallimer
