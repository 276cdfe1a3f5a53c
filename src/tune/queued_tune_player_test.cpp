#include "tune/queued_tune_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_tunes.h"
#include "stop_testing.h"
#include "system/stop.h"
#include "tune/tone_queue.h"

namespace tallimer {
namespace {

// A playback clock that the test advances by hand: every wait of the caller
// runs `ticksPerWait` ticks.
class ManualPlaybackClock final : public PlaybackClock {
 public:
  explicit ManualPlaybackClock(ToneQueue& queue) : queue_(queue) {}

  void startTicking() override { ++starts; }
  void waitForTicks() override {
    ++waits;
    for (int i = 0; i < ticksPerWait; ++i) tick();
  }
  bool stop() override {
    ++stops;
    divisor_ = 0;
    return true;
  }
  // The bound counts in ticks here: the test's time is the ticks it runs.
  void waitForPlaybackEnd(std::chrono::milliseconds bound) override {
    for (auto left = bound.count(); queue_.isPlaying() && left > 0; --left) tick();
  }

  void tick() {
    const TickOutcome outcome = queue_.tick();
    if (outcome.change == TickOutcome::Change::kNewDivisor) divisor_ = outcome.divisor;
    if (outcome.change == TickOutcome::Change::kEnded) divisor_ = 0;
    heard.push_back(divisor_);
  }
  // Ticks until playback ends; the tick that ends it is not recorded as sound.
  void runDry() {
    while (queue_.isPlaying()) tick();
    heard.pop_back();
  }

  int starts = 0;
  int waits = 0;
  int stops = 0;
  int ticksPerWait = 1;
  std::vector<int> heard;  // the divisor sounding on each tick, 0 for none

 private:
  ToneQueue& queue_;
  int divisor_ = 0;
};

// Runs of equal divisors: {divisor, ticks}.
std::vector<std::pair<int, int>> runsOf(const std::vector<int>& heard) {
  std::vector<std::pair<int, int>> runs;
  for (int divisor : heard) {
    if (runs.empty() || runs.back().first != divisor) runs.push_back({divisor, 0});
    ++runs.back().second;
  }
  return runs;
}

using Runs = std::vector<std::pair<int, int>>;

class TunePlayerTest : public testing::Test {
 protected:
  TunePlayerTest() { player.resetTunePlayer(); }

  ToneQueue queue;
  ManualPlaybackClock clock{queue};
  QueuedTunePlayer player{queue, clock};
};

TEST_F(TunePlayerTest, AlertReturnsAtOnceAndPlaysTwoNotesWithoutAGap) {
  player.playTune(kTwoShortNotes);
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(clock.starts, 1);
  EXPECT_TRUE(player.isTunePlaying());
  EXPECT_EQ(queue.waitingNotes(), 2);

  for (int tick = 0; tick < 60; ++tick) {
    clock.tick();
    EXPECT_TRUE(player.isTunePlaying()) << tick;
  }
  EXPECT_EQ(queue.waitingNotes(), 0);
  EXPECT_EQ(queue.ticksLeft(), 1);
  clock.tick();
  EXPECT_FALSE(player.isTunePlaying());
  clock.heard.pop_back();
  EXPECT_EQ(runsOf(clock.heard), (Runs{{452, 30}, {403, 30}}));
}

TEST_F(TunePlayerTest, NormalArticulationLeavesASilentGapAfterTheNote) {
  player.playTune("MBC");
  clock.runDry();
  EXPECT_EQ(runsOf(clock.heard), (Runs{{1139, 262}, {18, 37}}));
}

TEST_F(TunePlayerTest, TwoAlertsAtOncePlayAsFourNotesInARow) {
  player.playTune(kTwoShortNotes);
  player.playTune(kTwoShortNotes);
  clock.runDry();
  EXPECT_EQ(clock.starts, 1);
  EXPECT_EQ(runsOf(clock.heard), (Runs{{452, 30}, {403, 30}, {452, 30}, {403, 30}}));
}

TEST_F(TunePlayerTest, AlertDuringPlaybackIsAppendedWithoutABreak) {
  player.playTune(kTwoShortNotes);
  for (int tick = 0; tick < 45; ++tick) clock.tick();
  player.playTune(kTwoShortNotes);
  clock.runDry();
  EXPECT_EQ(clock.starts, 1);
  EXPECT_EQ(runsOf(clock.heard), (Runs{{452, 30}, {403, 30}, {452, 30}, {403, 30}}));
}

TEST_F(TunePlayerTest, AlertAfterPlaybackEndedStartsItAgain) {
  player.playTune(kTwoShortNotes);
  clock.runDry();
  player.playTune(kTwoShortNotes);
  EXPECT_EQ(clock.starts, 2);
  EXPECT_TRUE(player.isTunePlaying());
}

// 38 legato notes of 18 ticks each fill the queue: 190 bytes in use.
std::string fullQueueText() {
  return "MBMLL64" + std::string(38, 'C');
}

TEST_F(TunePlayerTest, ThirtyEightEntriesFitAndTheNextWaits) {
  player.playTune(fullQueueText());
  EXPECT_EQ(queue.bytesInUse(), 190u);
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(clock.starts, 1);

  player.playTune(kTwoShortNotes);
  // Before "e": one tick takes the first C out. Before "f#": that C lasts 18
  // ticks, and only then is the second taken out.
  EXPECT_EQ(clock.waits, 1 + 18);
  EXPECT_EQ(clock.starts, 1);
  EXPECT_EQ(queue.bytesInUse(), 190u);
  clock.runDry();
  Runs expected{{1139, 38 * 18}, {452, 30}, {403, 30}};
  EXPECT_EQ(runsOf(clock.heard), expected);
}

TEST_F(TunePlayerTest, CallThatFillsTheQueueStartsPlaybackItselfAndWaits) {
  player.playTune("MBMLL64" + std::string(40, 'C'));
  EXPECT_EQ(clock.starts, 1);
  EXPECT_EQ(clock.waits, 1 + 18);
  clock.runDry();
  EXPECT_EQ(runsOf(clock.heard), (Runs{{1139, 40 * 18}}));
}

TEST_F(TunePlayerTest, NoteWhoseGapDoesNotFitIsNotQueuedTwice) {
  // 37 legato notes and one normal note: its sound fits as the 38th entry,
  // its gap waits.
  player.playTune("MBMLL64" + std::string(37, 'C') + "MND");
  EXPECT_EQ(clock.waits, 1);
  clock.runDry();
  EXPECT_EQ(runsOf(clock.heard), (Runs{{1139, 37 * 18}, {1015, 15}, {18, 1}}));
}

TEST_F(TunePlayerTest, ForegroundReturnsAsTheLastNoteBegins) {
  player.playTune("MFMLL64CDE");
  // The second note is taken on tick 18 and has one tick left after tick 35.
  EXPECT_EQ(clock.waits, 36);
  EXPECT_EQ(queue.waitingNotes(), 1);
  EXPECT_EQ(queue.ticksLeft(), 1);
}

TEST_F(TunePlayerTest, ForegroundCountsOnlyNotesNotGaps) {
  player.playTune("MFL64C");
  EXPECT_EQ(clock.waits, 0);
  player.playTune("CC");
  // Entries of 15 and 1 ticks: the last note waits once its predecessor (taken
  // on tick 16, after a note and a gap) is down to one tick, after tick 30.
  EXPECT_EQ(clock.waits, 31);
}

TEST_F(TunePlayerTest, TextWithoutEntriesDoesNotStartPlayback) {
  player.playTune("MBT200O3");
  EXPECT_EQ(clock.starts, 0);
  EXPECT_FALSE(player.isTunePlaying());
}

TEST_F(TunePlayerTest, StopCutsOffAndDiscardsTheQueue) {
  player.playTune(kTwoShortNotes);
  player.playTune(kTwoShortNotes);
  clock.tick();
  player.stopTune();
  EXPECT_EQ(clock.stops, 2);  // one at the reset, one now
  EXPECT_FALSE(player.isTunePlaying());
  EXPECT_EQ(queue.bytesInUse(), 0u);
  EXPECT_EQ(queue.waitingNotes(), 0);
  EXPECT_EQ(queue.ticksLeft(), 0);
  EXPECT_FALSE(queue.tryPush({ToneKind::kGap, 1, 1}));  // the storage is released
  player.stopTune();  // every end calls it; a second one is harmless
}

TEST_F(TunePlayerTest, ResetRestoresStartSettingsAndEmptiesTheQueue) {
  player.playTune(kTwoShortNotes);  // background, tempo 75, legato, sixty-fourths, octave 5
  player.stopTune();
  player.resetTunePlayer();
  EXPECT_FALSE(player.isTunePlaying());
  EXPECT_EQ(queue.bytesInUse(), 0u);
  EXPECT_TRUE(queue.tryPush({ToneKind::kGap, 1, 1}));  // the storage is back
  queue.clear();
  // Notes after the reset sound as on a player just started: in the
  // foreground, quarters of octave 4 at tempo 120.
  ToneQueue freshQueue;
  ManualPlaybackClock freshClock{freshQueue};
  QueuedTunePlayer fresh{freshQueue, freshClock};
  fresh.resetTunePlayer();
  clock.heard.clear();
  player.playTune("CDE");
  fresh.playTune("CDE");
  clock.runDry();
  freshClock.runDry();
  EXPECT_GT(freshClock.waits, 0);
  EXPECT_EQ(clock.waits, freshClock.waits);
  EXPECT_EQ(runsOf(clock.heard), runsOf(freshClock.heard));
}

TEST_F(TunePlayerTest, ErrorInTheTextStopsTheRun) {
  EXPECT_EQ(stopOf([&] { player.playTune("MBE#"); }).currentError, kIllegalFunctionCall);
}

TEST(ToneQueue, EntriesComeOutWholeAndInOrderAcrossTheRingsEnd) {
  ToneQueue queue;
  ASSERT_TRUE(queue.obtainStorage());
  // 192 is no multiple of 5: entries straddle the ring's end.
  std::uint16_t next = 0x1201;
  std::uint16_t expected = next;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(queue.tryPush({ToneKind::kGap, 1, next}));
      next = static_cast<std::uint16_t>(next + 0x0101);
    }
    queue.beginPlayback();
    for (int i = 0; i < 7; ++i) {
      const TickOutcome outcome = queue.tick();
      ASSERT_EQ(outcome.change, TickOutcome::Change::kNewDivisor);
      ASSERT_EQ(outcome.divisor, expected);
      expected = static_cast<std::uint16_t>(expected + 0x0101);
    }
  }
}

TEST(ToneQueue, RefusesWhileMoreThan187BytesAreInUse) {
  ToneQueue queue;
  ASSERT_TRUE(queue.obtainStorage());
  int accepted = 0;
  while (queue.tryPush({ToneKind::kSound, 0xABCD, 0x1234})) ++accepted;
  EXPECT_EQ(accepted, 38);
  EXPECT_EQ(queue.waitingNotes(), 38);
  queue.beginPlayback();
  const TickOutcome first = queue.tick();
  EXPECT_EQ(first.divisor, 0x1234);
  EXPECT_EQ(queue.ticksLeft(), 0xABCD);
  EXPECT_EQ(queue.waitingNotes(), 37);
  EXPECT_TRUE(queue.tryPush({ToneKind::kSound, 1, 1}));
  EXPECT_FALSE(queue.tryPush({ToneKind::kSound, 1, 1}));
}

TEST(ToneQueue, RefusesWithoutStorage) {
  ToneQueue queue;
  EXPECT_FALSE(queue.tryPush({ToneKind::kSound, 1, 1}));
}

}  // namespace
}  // namespace tallimer
