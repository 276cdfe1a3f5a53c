/*
 * Checks which error number and position a failure ends up with, by throwing inside nested steps
 * and looking at the resulting stop. Two routes lead to a position: stopWithError reads the
 * innermost step at the moment of the throw, while other exceptions get theirs from the step
 * destructors during unwinding. The second route keeps state for the thread between failures, so
 * the last test also checks that an old position does not leak into a later stop.
 */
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
constexpr CallPosition kOwn{0x0003, 0x0010};

struct Case {
  const char* what;
  std::function<void()> failure;
  ErrorNumber error;
  std::optional<CallPosition> position;
};

// Whatever ends a step, the stop names the step where it happened.
TEST(ScopedPosition, EveryFailureInsideAStepStopsAtThatStep) {
  const Case cases[] = {
      {"an error stop", [] { stopWithError(kOverflow); }, kOverflow, kHere},
      {"a stop with a position of its own", [] { stopWithError(kOverflow, kOwn); }, kOverflow,
       kOwn},
      {"a stop in a deeper step",
       [] {
         const ScopedPosition deeper(kDeeper);
         stopWithError(kOverflow);
       },
       kOverflow, kDeeper},
      {"a stop after a deeper step ended",
       [] {
         { const ScopedPosition deeper(kDeeper); }
         // The deeper step's destructor has made the outer step innermost again, and with no
         // exception in flight it recorded nothing.
         stopWithError(kOverflow);
       },
       kOverflow, kHere},
      {"memory running out", [] { throw std::bad_alloc(); }, kOutOfMemory, kHere},
      {"memory running out in a deeper step",
       [] {
         const ScopedPosition deeper(kDeeper);
         // Unwinding destroys the deeper step first, which records kDeeper; the outer step then
         // finds a position already set and leaves it.
         throw std::bad_alloc();
       },
       kOutOfMemory, kDeeper},
      {"a system error", [] { throw std::system_error(EIO, std::generic_category()); },
       kInternalError, kHere},
      {"a logic error", [] { throw std::invalid_argument("x"); }, kInternalError, kHere},
      {"an exception of no standard type", [] { throw 42; }, kInternalError, kHere},
      {"an exception of no standard type in a deeper step",
       [] {
         const ScopedPosition deeper(kDeeper);
         throw 42;
       },
       kInternalError, kDeeper},
      {"the normal end", [] { normalEnd(); }, kNormalEnd, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramStop stop = stopOf([&] {
      // Made inside the callable, so that the exception leaves this step before the stop is
      // caught.
      const ScopedPosition here(kHere);
      c.failure();
    });
    EXPECT_EQ(stop.currentError, c.error);
    // The normal end expects no position even inside a step, because a thrown ProgramStop is
    // passed on unchanged.
    EXPECT_EQ(stop.position, c.position);
  }
}

TEST(ScopedPosition, OutsideEveryStepAFailureHasNoPosition) {
  EXPECT_EQ(stopOf([] { stopWithError(kOverflow); }).position, std::nullopt);
  EXPECT_EQ(stopOf([] { throw std::bad_alloc(); }).position, std::nullopt);
  EXPECT_EQ(stopOf([] { throw 42; }).position, std::nullopt);
  // Nor after a failure inside a step that was dealt with, once the run has
  // gone on to another step.
  try {
    // The handler below does not call caughtStop, so kHere stays remembered after it.
    const ScopedPosition here(kHere);
    throw std::runtime_error("handled");
  } catch (const std::runtime_error&) {
  }
  { const ScopedPosition next(kDeeper); }
  // The step just before this began outside every other with no exception in flight, which cleared
  // kHere; without it this failure would be reported there.
  EXPECT_EQ(stopOf([] { throw std::bad_alloc(); }).position, std::nullopt);
}

}  // namespace
}  // namespace tallimer
