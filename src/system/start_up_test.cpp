/*
 * Checks the start-up by the calls it makes and their order. A recording implementation of the
 * services appends one string for each call, and the tests compare the full list, so an extra,
 * missing or reordered call fails. A console failure can be set beforehand to see where the
 * sequence breaks off.
 */
#include "system/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stop_testing.h"
#include "system/stop.h"

namespace tallimer {
namespace {

using ::testing::ElementsAreArray;

// Services that record what they were asked to do, in order.
struct RecordedStart final : StartServices {
  std::optional<std::string> no87;  // the environment's value, or unset
  std::optional<ErrorNumber> consoleFailure;
  std::vector<std::string> events;

  const char* environment(const char* name) override {
    events.push_back(std::string("environment:") + name);
    // The pointer leads into the no87 member, so it stays valid after the return as long as that
    // member is left unchanged.
    return std::string(name) == "NO87" && no87 ? no87->c_str() : nullptr;
  }
  void writeBeforeStart(std::string_view bytes) override {
    events.push_back("write:" + std::string(bytes));
  }
  void startConsole() override {
    events.emplace_back("startConsole");
    // The event is recorded before the throw, so a failed console start still shows in the list.
    if (consoleFailure) stopWithError(*consoleFailure);
  }
  void resetTunePlayer() override { events.emplace_back("resetTunePlayer"); }
};

TEST(StartUpChecks, No87IsShownOnlyWhenItHoldsMoreThanBlanks) {
  const struct {
    // Only leading blanks are dropped: "  soft float " is written as "soft float ", with its last
    // blank kept.
    std::optional<std::string> no87;
    std::vector<std::string> events;
  } cases[] = {
      {std::nullopt, {"environment:NO87", "startConsole", "resetTunePlayer"}},
      {"", {"environment:NO87", "startConsole", "resetTunePlayer"}},
      {"   ", {"environment:NO87", "startConsole", "resetTunePlayer"}},
      {"1", {"environment:NO87", "write:1\r\n", "startConsole", "resetTunePlayer"}},
      {"  soft float ",
       {"environment:NO87", "write:soft float \r\n", "startConsole", "resetTunePlayer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no87.value_or("(unset)"));
    RecordedStart start;
    start.no87 = c.no87;
    startUpChecks(start);
    EXPECT_THAT(start.events, ElementsAreArray(c.events));
  }
}

TEST(StartUpChecks, AFailingConsoleStartStopsBeforeTheTuneIsReset) {
  // Declared outside the lambda, so the events recorded before the stop can still be read after
  // it.
  RecordedStart start;
  start.consoleFailure = kOutOfMemory;
  EXPECT_EQ(stopOf([&] { startUpChecks(start); }).currentError, kOutOfMemory);
  EXPECT_THAT(start.events, ElementsAreArray({"environment:NO87", "startConsole"}));
}

}  // namespace
}  // namespace tallimer
