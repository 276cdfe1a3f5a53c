#include "system/end_sequence.h"

#include "system/message_table.h"
#include "system/report.h"

namespace tallimer {
namespace {

bool isErrorNumber(int error) { return error >= 1 && error <= 255; }
bool isStartUpKey(int error) { return error >= kFirstStartUpKey && error <= kLastStartUpKey; }

void keyWait(EndServices& services) {
  services.writeDirect("\r\n");
  services.writeDirect(lookUpMessage(kHitAnyKeyKey));
  services.waitForKeystroke();
  services.writeDirect("\r\n");
}

}  // namespace

int runEndSequence(const ProgramStop& stop, EndServices& services) {
  if (stop.currentError != 0) services.writeDirect(formatReport(stop));
  if (!isStartUpKey(stop.currentError)) {
    services.stopTune();
    if (isErrorNumber(stop.currentError) && services.personAtConsole()) keyWait(services);
  }
  services.restoreConsole();
  return 0;
}

}  // namespace tallimer
