#pragma once
// The bell and the alert tune share one speaker on the machine this program
// was first written for: a bell in printed text waits until the tune has
// ended, and an alert that cannot sound rings the bell instead. These two
// interfaces are all that the console and the tune see of each other; main
// hands each one the other.

#include <chrono>

namespace tallimer {

// The terminal's bell (a Terminal is one), as the tune rings it.
class Bell {
 public:
  virtual ~Bell() = default;
  // Sounds the bell on the terminal, never into redirected output. Any thread may ring it.
  virtual void ringBell() = 0;
};

// The end of the tune (a TunePlayer gives it), as the console's bell waits for it.
class TuneEnd {
 public:
  virtual ~TuneEnd() = default;
  // Returns once no tune is playing, or after `bound`; woken by the tune's
  // own end, not by polling.
  virtual void waitForTuneEnd(std::chrono::milliseconds bound) = 0;
};

}  // namespace tallimer
