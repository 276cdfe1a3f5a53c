#pragma once
// The one end of every run: the normal end and the error stop alike.

#include <string_view>

#include "system/stop.h"

namespace tallimer {

// What the end needs of the console and the tune player.
class EndServices {
 public:
  virtual ~EndServices() = default;
  virtual void writeDirect(std::string_view bytes) = 0;
  // Silences the tune; never stops the run.
  virtual void stopTune() = 0;
  // Standard input and output are both the console: a person can answer the key wait.
  virtual bool personAtConsole() = 0;
  // Pauses briefly, discards the keys already waiting, then reads one keystroke
  // without echo.
  virtual void waitForKeystroke() = 0;
  virtual void restoreConsole() = 0;
};

// Writes the report of an error stop, silences the tune, waits for a key when
// a person is watching, hands the console back, and gives the exit status: 0
// after every end. Files are closed before this, as the stop unwinds.
int runEndSequence(const ProgramStop& stop, EndServices& services);

}  // namespace tallimer
