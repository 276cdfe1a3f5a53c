#include "console/monotonic_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

namespace tallimer {
namespace {

volatile sig_atomic_t alarms = 0;
void countAlarm(int) {
  alarms = alarms + 1;
}

// A signal in the middle of the pause, as a resize or a continue would send
// one; its handler and the timer are put back as found.
class AlarmDuringPause {
 public:
  explicit AlarmDuringPause(int afterMs) {
    alarms = 0;
    struct sigaction action {};
    action.sa_handler = countAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &found_);
    itimerval timer{};
    timer.it_value.tv_usec = afterMs * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~AlarmDuringPause() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &found_, nullptr);
  }
  AlarmDuringPause(const AlarmDuringPause&) = delete;
  AlarmDuringPause& operator=(const AlarmDuringPause&) = delete;

 private:
  struct sigaction found_ {};
};

TEST(SystemMonotonicClock, APauseLastsItsWholeLengthThroughASignal) {
  SystemMonotonicClock clock;
  const std::int64_t before = clock.nowMs();
  {
    const AlarmDuringPause alarm(10);
    clock.pauseMs(150);
  }
  const std::int64_t after = clock.nowMs();
  EXPECT_EQ(alarms, 1) << "the signal came during the pause";
  EXPECT_GE(after - before, 150);
}

}  // namespace
}  // namespace tallimer
