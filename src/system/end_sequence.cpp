/*
 * Turns a run's stop into its last console effects; a normal end skips the report and the key
 * wait.
 */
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

}  // namespace

int runEndSequence(const ProgramStop& stop, EndServices& services) {
  const bool error = stop.currentError != kNormalEnd;
  if (error) services.writeDirect(formatReport(stop));
  services.stopTune();
  // Silenced above, the tune cannot play on while this waits for a key.
  if (error && services.personAtConsole()) keyWait(services);
  services.restoreConsole();
  return 0;
}

}  // namespace tallimer
