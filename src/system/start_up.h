#pragma once
// The checks and set-up made once before the reminder run.

#include <functional>
#include <string_view>

namespace tallimer {

struct StartUpSteps {
  // The value of an environment variable, or null.
  std::function<const char*(const char*)> environment;
  std::function<void(std::string_view)> writeDirect;
  std::function<void()> startConsole;
  std::function<void()> resetTunePlayer;
};

// Returns only when every step has passed; a failing step stops the run.
void startUpChecks(const StartUpSteps& steps);

}  // namespace tallimer
