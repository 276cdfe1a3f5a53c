#include "system/start_up.h"

#include <string>

namespace tallimer {
namespace {

// NO87 once chose software floating point; the arithmetic here is the same
// either way, but its value is still shown, as users of it expect.
void announceNo87(StartServices& services) {
  const char* value = services.environment("NO87");
  if (value == nullptr) return;
  std::string_view text(value);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return;
  std::string line(text);
  line += "\r\n";
  services.writeBeforeStart(line);
}

}  // namespace

void startUpChecks(StartServices& services) {
  announceNo87(services);
  services.startConsole();
  services.resetTunePlayer();
}

}  // namespace tallimer
