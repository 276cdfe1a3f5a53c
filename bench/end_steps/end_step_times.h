#pragma once
// Built into bench/'s copy of the program only (TALLIMER_END_STEP_TIMES): the
// monotonic time at which each step of the end finished, written once the
// terminal has been handed back to the file that TALLIMER_END_STEP_LOG names,
// one "step nanoseconds" line each, for bench/end_steps.py.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tallimer::bench {

enum class EndStep { kSaved, kTuneStopped, kHandedBack };

inline std::int64_t endStepTimes[3] = {};

inline void markEndStep(EndStep step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  endStepTimes[static_cast<int>(step)] =
      static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  if (step != EndStep::kHandedBack) return;
  const char* path = std::getenv("TALLIMER_END_STEP_LOG");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[160];
  const int length = std::snprintf(
      text, sizeof text, "saved %lld\ntune-stopped %lld\nhanded-back %lld\n",
      static_cast<long long>(endStepTimes[0]), static_cast<long long>(endStepTimes[1]),
      static_cast<long long>(endStepTimes[2]));
  if (length > 0 && write(fd, text, static_cast<std::size_t>(length)) < 0) {
  }
  close(fd);
}

}  // namespace tallimer::bench
