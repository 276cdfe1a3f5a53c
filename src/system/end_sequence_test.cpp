#include "system/end_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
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

  void failStopTuneWith(int error) { stopTuneFailure_ = error; }

  void writeDirect(std::string_view bytes) override {
    if (events_.empty() || !events_.back().starts_with("write:")) events_.emplace_back("write:");
    events_.back() += bytes;
  }
  void stopTune() override {
    events_.emplace_back("stopTune");
    if (stopTuneFailure_) throw ProgramStop{*stopTuneFailure_, std::nullopt};
  }
  bool personAtConsole() override { return person_; }
  void waitForKeystroke() override { events_.emplace_back("waitForKeystroke"); }
  void restoreConsole() override { events_.emplace_back("restoreConsole"); }

  const std::vector<std::string>& events() const { return events_; }

 private:
  bool person_;
  std::optional<int> stopTuneFailure_;
  std::vector<std::string> events_;
};

const std::string kFileNotFoundReport =
    "write:\r\nFile not found in module TALLIMER at address 0001:0020\r\n";
const std::string kHitAnyKey = "write:\r\nHit any key to return to system";

TEST(EndSequence, EffectsComeInOrderForEachKindOfEnd) {
  const CallPosition position{0x0001, 0x0020};
  const struct {
    const char* name;
    ProgramStop stop;
    bool person;
    std::vector<std::string> events;
  } cases[] = {
      {"normal end, person watching", {0, std::nullopt}, true, {"stopTune", "restoreConsole"}},
      {"normal end, redirected", {0, std::nullopt}, false, {"stopTune", "restoreConsole"}},
      {"error, person watching",
       {53, position},
       true,
       {kFileNotFoundReport, "stopTune", kHitAnyKey, "waitForKeystroke", "write:\r\n",
        "restoreConsole"}},
      {"error, nobody to answer",
       {53, position},
       false,
       {kFileNotFoundReport, "stopTune", "restoreConsole"}},
      {"error without a text, person watching",
       {100, std::nullopt},
       true,
       {"write:\r\nUnprintable error in module TALLIMER at address 0000:0000\r\n", "stopTune",
        kHitAnyKey, "waitForKeystroke", "write:\r\n", "restoreConsole"}},
      {"start-up refusal, person watching",
       {0x9800, std::nullopt},
       true,
       {"write:\r\nRequires DOS 2.10 or later", "restoreConsole"}},
      {"memory-service failure, redirected",
       {0x9803, std::nullopt},
       false,
       {"write:\r\nDOS memory-arena error", "restoreConsole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServices services(c.person);
    EXPECT_EQ(runEndSequence(c.stop, services), 0);
    EXPECT_THAT(services.events(), ElementsAreArray(c.events));
  }
}

TEST(EndSequence, FailureToReleaseTheTuneIsReportedAndSkipsTheKeyWait) {
  const struct {
    const char* name;
    ProgramStop stop;
    std::vector<std::string> events;
  } cases[] = {
      {"after an error report",
       {53, CallPosition{0x0001, 0x0020}},
       {kFileNotFoundReport, "stopTune", "write:\r\nDOS memory-arena error", "restoreConsole"}},
      {"at the normal end",
       {0, std::nullopt},
       {"stopTune", "write:\r\nFar heap corrupt", "restoreConsole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServices services(true);
    services.failStopTuneWith(c.stop.currentError == 0 ? 0x9804 : 0x9803);
    EXPECT_EQ(runEndSequence(c.stop, services), 0);
    EXPECT_THAT(services.events(), ElementsAreArray(c.events));
  }
}

}  // namespace
}  // namespace tallimer
