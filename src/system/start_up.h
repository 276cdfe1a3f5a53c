#pragma once
// The checks and set-up made once before the reminder run.

#include <string_view>

namespace tallimer {

// What the start needs of the platform, the console and the tune player.
class StartServices {
 public:
  virtual ~StartServices() = default;
  // The value of an environment variable, or null.
  virtual const char* environment(const char* name) = 0;
  // Output before the console has started (Console::writeBeforeStart).
  virtual void writeBeforeStart(std::string_view bytes) = 0;
  virtual void startConsole() = 0;
  virtual void resetTunePlayer() = 0;
};

// Returns only when every step has passed; a failing step stops the run.
void startUpChecks(StartServices& services);

}  // namespace tallimer
