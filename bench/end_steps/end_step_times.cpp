// The end's steps stamped with the monotonic time at which each finished, for
// bench/end_steps.py: linked into the timed copy of the program in place of
// src/end_step_hook.cpp. Once the terminal has been handed back, the times go to
// the file that TALLIMER_END_STEP_LOG names, one "step nanoseconds" line each.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "end_step_hook.h"

namespace tallimer {
namespace {

std::int64_t endStepTimes[3] = {};

void writeEndStepTimes() {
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

}  // namespace

void endStepFinished(EndStep step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  endStepTimes[static_cast<int>(step)] =
      static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  if (step == EndStep::kHandedBack) writeEndStepTimes();
}

}  // namespace tallimer
