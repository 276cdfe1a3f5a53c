#include "tune/playback_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tune/tick_timing.h"
#include "tune/tune_player_core.h"

namespace tallimer {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
constexpr char kAlert[] = "MBt75MLL64O5ef#";

// What the device was handed, and when. It takes frames at once, as ALSA's
// null device does, so any timing comes from the thread's own pacing.
struct DeviceLog {
  std::mutex mutex;
  std::vector<std::int16_t> frames;
  Clock::time_point firstWrite{};
  int opens = 0;
  int drops = 0;
  int closes = 0;
};

class RecordingDevice final : public SoundDevice {
 public:
  RecordingDevice(DeviceLog& log, std::size_t bufferFrames) : log_(log), buffer_(bufferFrames) {}
  ~RecordingDevice() override {
    std::lock_guard lock(log_.mutex);
    ++log_.closes;
  }
  unsigned sampleRate() const override { return 48000; }
  std::size_t bufferFrames() const override { return buffer_; }
  void write(std::span<const std::int16_t> frames) override {
    std::lock_guard lock(log_.mutex);
    if (log_.frames.empty()) log_.firstWrite = Clock::now();
    log_.frames.insert(log_.frames.end(), frames.begin(), frames.end());
  }
  void drop() override {
    std::lock_guard lock(log_.mutex);
    ++log_.drops;
  }

 private:
  DeviceLog& log_;
  std::size_t buffer_;
};

class PlaybackThreadTest : public testing::Test {
 protected:
  void SetUp() override { player.resetTunePlayer(); }
  void TearDown() override { player.stopTune(); }

  // Plays `text` and waits until the tune has ended; returns how long that took.
  Milliseconds playToTheEnd(std::string_view text) {
    const auto start = Clock::now();
    player.playTune(text);
    while (player.isTunePlaying()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return Clock::now() - start;
  }

  DeviceLog log;
  bool deviceAvailable = true;
  std::size_t bufferFrames = 480;
  int bells = 0;
  ToneQueue queue;
  PlaybackThread thread{queue,
                        [this]() -> std::unique_ptr<SoundDevice> {
                          ++log.opens;
                          if (!deviceAvailable) return nullptr;
                          return std::make_unique<RecordingDevice>(log, bufferFrames);
                        },
                        [this] { ++bells; }};
  QueuedTunePlayer player{queue, thread};
};

TEST_F(PlaybackThreadTest, DeviceIsOpenedOnlyAtTheFirstTune) {
  EXPECT_EQ(log.opens, 0);
  playToTheEnd(kAlert);
  playToTheEnd(kAlert);
  EXPECT_EQ(log.opens, 1);
  EXPECT_EQ(bells, 0);
}

// Upper bounds on times only catch a hang or a drained tune: a loaded machine
// may be slow at any moment, and the latency goals are measured by bench/.
constexpr double kLoadAllowanceMs = 1000.0;

TEST_F(PlaybackThreadTest, AlertLastsSixtyTicksOfRealTime) {
  const auto start = Clock::now();
  const Milliseconds took = playToTheEnd(kAlert);
  std::lock_guard lock(log.mutex);
  EXPECT_GE(log.firstWrite, start);
  EXPECT_EQ(log.frames.size(), framesBeforeTick(60, 48000));
  // 102.99 ms of sound; the end may come up to one buffer (10 ms) early.
  EXPECT_GT(took.count(), 102.99 - 10.0 - 1.0);
  EXPECT_LT(took.count(), 102.99 + kLoadAllowanceMs);
}

TEST_F(PlaybackThreadTest, WithoutADeviceTheClockStillRunsAndTheBellRingsOncePerStart) {
  deviceAvailable = false;
  const Milliseconds took = playToTheEnd(kAlert);
  EXPECT_GT(took.count(), 102.99 - 1.0);
  EXPECT_LT(took.count(), 102.99 + kLoadAllowanceMs);
  EXPECT_EQ(bells, 1);
  playToTheEnd(kAlert);
  EXPECT_EQ(bells, 2);
  EXPECT_EQ(log.opens, 1);
}

TEST_F(PlaybackThreadTest, QueueFullWaitAndAppendedAlertsRunOnWithoutABreak) {
  // 40 legato notes of 18 ticks: the call itself waits for room.
  const Milliseconds took = playToTheEnd("MBMLL64" + std::string(40, 'C') + kAlert);
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.frames.size(), framesBeforeTick(40 * 18 + 60, 48000));
  EXPECT_GT(took.count(), (40 * 18 + 60) * 2048 / 1193.18 - 11.0);
}

TEST_F(PlaybackThreadTest, StopCutsTheTuneOffDropsAndClosesTheDevice) {
  player.playTune("MBL1MLC");  // about 2 s
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto before = Clock::now();
  player.stopTune();
  // Dropped, not drained: far sooner than the 2 s the note has left.
  EXPECT_LT(Milliseconds(Clock::now() - before).count(), kLoadAllowanceMs);
  EXPECT_FALSE(player.isTunePlaying());
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.drops, 1);
  EXPECT_EQ(log.closes, 1);
  EXPECT_LT(log.frames.size(), 48000u / 10);
}

TEST_F(PlaybackThreadTest, ForegroundWaitsInRealTimeUntilTheLastNoteBegins) {
  const auto start = Clock::now();
  player.playTune("MFMLL64CDE");  // 18 ticks each
  const Milliseconds took = Clock::now() - start;
  // Returned as the last note began, not at the end of the tune.
  EXPECT_TRUE(player.isTunePlaying());
  EXPECT_GT(took.count(), 35 * 2048 / 1193.18 - 11.0);
}

}  // namespace
}  // namespace tallimer
