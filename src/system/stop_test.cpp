#include "system/stop.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "stop_testing.h"

namespace tallimer {
namespace {

constexpr CallPosition kHere{0x0002, 0x0020};
constexpr CallPosition kDeeper{0x0002, 0x0030};

struct Case {
  const char* what;
  std::function<void()> failure;
  int error;
  std::optional<CallPosition> position;
};

// Whatever ends a step, the stop names the step where it happened.
TEST(AtPosition, EveryFailureInsideAStepStopsAtThatStep) {
  const Case cases[] = {
      {"an error stop", [] { stopWithError(kOverflow); }, kOverflow, kHere},
      {"a stop that has its position already",
       [] { atPosition(kDeeper, [] { stopWithError(kOverflow); }); }, kOverflow, kDeeper},
      {"memory running out", [] { throw std::bad_alloc(); }, kOutOfMemory, kHere},
      {"memory running out in a deeper step",
       [] { atPosition(kDeeper, [] { throw std::bad_alloc(); }); }, kOutOfMemory, kDeeper},
      {"a system error", [] { throw std::system_error(EIO, std::generic_category()); },
       kInternalError, kHere},
      {"a logic error", [] { throw std::invalid_argument("x"); }, kInternalError, kHere},
      {"the normal end", [] { normalEnd(); }, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramStop stop = stopOf([&] { atPosition(kHere, c.failure); });
    EXPECT_EQ(stop.currentError, c.error);
    EXPECT_EQ(stop.position, c.position);
  }
}

TEST(AtPosition, GivesTheStepsResult) {
  EXPECT_EQ(atPosition(kHere, [] { return 42; }), 42);
}

}  // namespace
}  // namespace tallimer
