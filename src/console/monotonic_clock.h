#pragma once
// Time that only goes forward, and a sleep on it: the key decoder's Esc
// deadline, how long a read may wait for it, the pause before the end's key
// wait. Apart from the terminal, so that the console's waits are tested on a
// virtual time.

#include <cstdint>

namespace tallimer {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Milliseconds since an arbitrary start.
  virtual std::int64_t nowMs() const = 0;
  // Sleeps for `milliseconds`; a signal meanwhile does not cut it short.
  virtual void pauseMs(int milliseconds) = 0;
};

// CLOCK_MONOTONIC, and nanosleep(2) on it.
class SystemMonotonicClock final : public MonotonicClock {
 public:
  std::int64_t nowMs() const override;
  void pauseMs(int milliseconds) override;
};

}  // namespace tallimer
