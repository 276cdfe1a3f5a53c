/*
 * Checks which effects the end of a run has, and in what order, by running it against a recorder
 * instead of a real console. Each case pairs a stop and a person's presence with the full list of
 * expected events, so a missing, extra or misplaced effect fails it.
 */
#include "system/end_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallimer {
namespace {

using ::testing::ElementsAreArray;

// Records every effect of the end in order; consecutive writes are joined so
// that the test does not depend on how the bytes are split into calls.
class RecordingServices final : public EndServices {
 public:
  explicit RecordingServices(bool person) : person_(person) {}

  void writeDirect(std::string_view bytes) override {
    // Another kind of event ends the joining: the key wait's first two writes become kHitAnyKey,
    // while the line end after the keystroke starts a new entry.
    if (events_.empty() || !events_.back().starts_with("write:")) events_.emplace_back("write:");
    events_.back() += bytes;
  }
  void stopTune() override { events_.emplace_back("stopTune"); }
  bool personAtConsole() override { return person_; }
  void waitForKeystroke() override { events_.emplace_back("waitForKeystroke"); }
  void restoreConsole() override { events_.emplace_back("restoreConsole"); }

  const std::vector<std::string>& events() const { return events_; }

 private:
  bool person_;
  std::vector<std::string> events_;
};

const std::string kFileNotFoundReport =
    "write:\r\nFile not found in module TALLIMER at address 0001:0020\r\n";
const std::string kHitAnyKey = "write:\r\nHit any key to return to system";

TEST(EndSequence, EffectsComeInOrderForEachKindOfEnd) {
  // The report shows each number as four hex digits, here 0001:0020.
  const CallPosition position{0x0001, 0x0020};
  const struct {
    const char* name;
    // Number 100 has no text in the error list, so it is reported as unprintable; a stop without a
    // position shows 0000:0000.
    ProgramStop stop;
    bool person;
    std::vector<std::string> events;
  } cases[] = {
      {"normal end, person watching",
       {kNormalEnd, std::nullopt},
       true,
       {"stopTune", "restoreConsole"}},
      {"normal end, redirected", {kNormalEnd, std::nullopt}, false, {"stopTune", "restoreConsole"}},
      {"error, person watching",
       {kFileNotFound, position},
       true,
       {kFileNotFoundReport, "stopTune", kHitAnyKey, "waitForKeystroke", "write:\r\n",
        "restoreConsole"}},
      {"error, nobody to answer",
       {kFileNotFound, position},
       false,
       {kFileNotFoundReport, "stopTune", "restoreConsole"}},
      {"error without a text, person watching",
       {static_cast<ErrorNumber>(100), std::nullopt},
       true,
       {"write:\r\nUnprintable error in module TALLIMER at address 0000:0000\r\n", "stopTune",
        kHitAnyKey, "waitForKeystroke", "write:\r\n", "restoreConsole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so that no events carry over.
    RecordingServices services(c.person);
    // An error stop gives 0 too.
    EXPECT_EQ(runEndSequence(c.stop, services), 0);
    EXPECT_THAT(services.events(), ElementsAreArray(c.events));
  }
}

}  // namespace
}  // namespace tallimer
