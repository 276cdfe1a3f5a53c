/*
 * Reads CLOCK_MONOTONIC in whole milliseconds, rounded down, and sleeps through signals.
 */
#include "console/monotonic_clock.h"

#include <cerrno>
#include <ctime>

namespace tallimer {

std::int64_t SystemMonotonicClock::nowMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SystemMonotonicClock::pauseMs(int milliseconds) {
  timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in `pause`, so a retry sleeps only the rest.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace tallimer
