#include "tune/playback_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sample_tunes.h"
#include "tune/queued_tune_player.h"
#include "tune/tick_timing.h"

namespace tallimer {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
constexpr double kTwoShortNotesMs = 60 * 2048 / 1193.18;  // 102.99 ms

// Upper bounds on times only catch a hang or a drained tune: a loaded machine
// may be slow at any moment, and the latency goals are measured by bench/.
// Five seconds is what a loaded two-core machine never reaches; a passing
// test never waits it out.
constexpr double kLoadAllowanceMs = 5000.0;

// How a fake device misbehaves.
enum class Fault {
  kNone,
  kOpenHangs,         // a server that accepted the connection and never replies
  kWriteHangs,        // a call that waits on a stalled server
  kWriteHangsAWhile,  // one that comes back, too late, after 300 ms
  kBufferStaysFull,   // a server that stopped taking frames: -EAGAIN for ever
  kWriteFails,        // a server that went away
  kOpenFails,         // no server to open
};

// What the device was handed, and when; shared with the device thread, which
// a stop may leave behind, so it lives as long as either.
struct DeviceLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> frames;
  SteadyClock::time_point firstWrite{};
  SteadyClock::time_point delayAsked{};
  SteadyClock::time_point dropped{};
  std::size_t delayFrames = 0;
  Fault fault = Fault::kNone;
  bool released = false;  // lets a hanging call return
  bool hungAWhile = false;
  // Hold the device in its delay or drop call until cleared, as a slow
  // server would: the rest before a close then lasts as long as the test wants.
  bool holdDelay = false;
  bool holdDrop = false;
  int opens = 0;
  int delayCalls = 0;
  int drops = 0;
  int closes = 0;

  void hangUntilReleased(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return released; });
  }
  void holdWhile(std::unique_lock<std::mutex>& lock, bool DeviceLog::*hold) {
    changed.notify_all();
    changed.wait(lock, [this, hold] { return !(this->*hold); });
  }
  void release(bool DeviceLog::*hold) {
    std::lock_guard lock(mutex);
    this->*hold = false;
    changed.notify_all();
  }
  // Waits (bounded, against a hang) until `done` holds.
  template <typename Done>
  bool waitUntil(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
};

// Takes frames at once, as ALSA's null device does, so any timing comes from
// the playback's own pacing.
class RecordingDevice final : public SoundDevice {
 public:
  RecordingDevice(std::shared_ptr<DeviceLog> log, std::size_t bufferFrames)
      : log_(std::move(log)), buffer_(bufferFrames) {}
  ~RecordingDevice() override {
    std::lock_guard lock(log_->mutex);
    ++log_->closes;
    log_->changed.notify_all();
  }
  unsigned sampleRate() const override { return 48000; }
  std::size_t bufferFrames() const override { return buffer_; }
  std::optional<std::size_t> write(std::span<const std::int16_t> frames) override {
    std::unique_lock lock(log_->mutex);
    switch (log_->fault) {
      case Fault::kWriteHangs:
        if (!log_->frames.empty()) log_->hangUntilReleased(lock);
        break;
      case Fault::kWriteHangsAWhile:
        if (!log_->frames.empty() && !log_->hungAWhile) {
          log_->hungAWhile = true;
          log_->changed.wait_for(lock, std::chrono::milliseconds(300));
        }
        break;
      case Fault::kBufferStaysFull:
        if (log_->frames.size() >= buffer_) return 0;
        frames = frames.first(std::min(frames.size(), buffer_ - log_->frames.size()));
        break;
      case Fault::kWriteFails:
        return std::nullopt;
      default:
        break;
    }
    if (log_->frames.empty()) log_->firstWrite = SteadyClock::now();
    log_->frames.insert(log_->frames.end(), frames.begin(), frames.end());
    log_->changed.notify_all();
    return frames.size();
  }
  std::size_t delayFrames() override {
    std::unique_lock lock(log_->mutex);
    ++log_->delayCalls;
    log_->delayAsked = SteadyClock::now();
    log_->holdWhile(lock, &DeviceLog::holdDelay);
    return log_->delayFrames;
  }
  void drop() override {
    std::unique_lock lock(log_->mutex);
    ++log_->drops;
    log_->dropped = SteadyClock::now();
    log_->holdWhile(lock, &DeviceLog::holdDrop);
  }

 private:
  std::shared_ptr<DeviceLog> log_;
  std::size_t buffer_;
};

// Counts the bells rung for the tunes that cannot sound.
class CountingBell final : public Bell {
 public:
  explicit CountingBell(std::atomic<int>& count) : count_(count) {}
  void ringBell() override { ++count_; }

 private:
  std::atomic<int>& count_;
};

class PlaybackThreadTest : public testing::Test {
 protected:
  void SetUp() override { player.resetTunePlayer(); }
  void TearDown() override {
    player.stopTune();
    // A device thread left behind finishes once its call returns.
    std::unique_lock lock(log->mutex);
    log->released = true;
    log->changed.notify_all();
    log->changed.wait_for(lock, std::chrono::seconds(10),
                          [this] { return log->closes == log->opens - failedOpens; });
  }

  // Plays `text` and waits until the tune has ended; returns how long that took.
  Milliseconds playToTheEnd(std::string_view text) {
    const auto start = SteadyClock::now();
    player.playTune(text);
    while (player.isTunePlaying()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return SteadyClock::now() - start;
  }

  void waitForBells(int count) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(int(kLoadAllowanceMs));
    while (bells.load() < count && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
  bool deviceAvailable = true;
  int failedOpens = 0;
  std::size_t bufferFrames = 480;
  std::atomic<int> bells{0};
  CountingBell bell{bells};
  ToneQueue queue;
  PlaybackThread thread{queue,
                        [this, log = log]() -> std::unique_ptr<SoundDevice> {
                          std::unique_lock lock(log->mutex);
                          ++log->opens;
                          if (log->fault == Fault::kOpenHangs) log->hangUntilReleased(lock);
                          if (!deviceAvailable) {
                            ++failedOpens;
                            return nullptr;
                          }
                          return std::make_unique<RecordingDevice>(log, bufferFrames);
                        },
                        bell};
  QueuedTunePlayer player{queue, thread};
};

// No stream is held open while nothing plays: each tune opens the device,
// and once its last frame is handed over and played, it is closed.
TEST_F(PlaybackThreadTest, TheDeviceOpensForEachTuneAndClosesOnceItHasPlayedOut) {
  EXPECT_EQ(log->opens, 0);
  for (int alert = 1; alert <= 2; ++alert) {
    SCOPED_TRACE(alert);
    playToTheEnd(kTwoShortNotes);
    EXPECT_TRUE(log->waitUntil([&] { return log->closes == alert; }));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->opens, alert);
    EXPECT_EQ(log->drops, alert);
    // Closed only after every frame of the tune was handed over.
    EXPECT_EQ(log->frames.size(), alert * framesBeforeTick(60, 48000));
  }
  EXPECT_EQ(bells.load(), 0);
}

// At a rest nothing waits for the play-out, so what the device holds is heard
// whole, even where it is more than a stop would let play, up to half a second
// against a delay that never falls.
TEST_F(PlaybackThreadTest, AtRestTheDevicePlaysAllItHoldsUpToHalfASecondThenCloses) {
  struct Case {
    std::size_t held;
    double minimumMs;  // sleeps never end early, so these lower bounds hold
  };
  int closes = 0;
  for (const Case& c : {Case{480, 10.0}, Case{4800, 100.0}, Case{48000, 500.0}}) {
    SCOPED_TRACE(c.held);
    {
      std::lock_guard lock(log->mutex);
      log->delayFrames = c.held;
    }
    playToTheEnd(kTwoShortNotes);
    const auto ended = SteadyClock::now();
    ++closes;
    EXPECT_TRUE(log->waitUntil([&] { return log->closes == closes; }));
    std::lock_guard lock(log->mutex);
    // The device is asked what it holds once the tune has ended, and kept
    // open a grace longer, for buffers beyond what its delay counts.
    const double restMs = c.minimumMs + Milliseconds(kRestGrace).count();
    EXPECT_GE(Milliseconds(log->dropped - log->delayAsked).count(), restMs);
    EXPECT_LT(Milliseconds(log->dropped - ended).count(), restMs + kLoadAllowanceMs);
  }
}

// A stop that comes during a long rest lets the device play on only as long
// as a stop's own play-out: the end never waits for the rest's bound.
TEST_F(PlaybackThreadTest, AStopDuringTheRestCutsItsPlayOutToTheStopsOwn) {
  {
    std::lock_guard lock(log->mutex);
    log->delayFrames = 48000;  // a second: the rest alone would play 500 ms
  }
  playToTheEnd(kTwoShortNotes);
  EXPECT_TRUE(log->waitUntil([&] { return log->delayCalls > 0; }));
  const auto stopped = SteadyClock::now();
  player.stopTune();
  EXPECT_TRUE(log->waitUntil([&] { return log->closes == 1; }));
  std::lock_guard lock(log->mutex);
  // Without the cut the drop would come close to 500 ms after the stop.
  EXPECT_LT(Milliseconds(log->dropped - stopped).count(),
            Milliseconds(kLongestPlayOut).count() + 300.0);
}

// The device is held in its rest (its delay call) until the next tune has
// begun: that tune takes the open device back and follows on the same stream.
TEST_F(PlaybackThreadTest, ATuneQueuedWhileTheDeviceRestsKeepsItOpen) {
  log->holdDelay = true;
  playToTheEnd(kTwoShortNotes);
  EXPECT_TRUE(log->waitUntil([&] { return log->delayCalls == 1; }));
  player.playTune(kTwoShortNotes);
  while (queue.waitingNotes() == 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
  log->release(&DeviceLog::holdDelay);
  while (player.isTunePlaying()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_TRUE(log->waitUntil([&] { return log->closes == 1; }));
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->opens, 1);
  EXPECT_EQ(log->drops, 1);
  EXPECT_EQ(log->frames.size(), 2 * framesBeforeTick(60, 48000));
  EXPECT_EQ(bells.load(), 0);
}

// The device is held in its close (the drop) while the next tune is queued:
// the tune waits for the close and opens the device again, within the time a
// device is given to answer; a close that takes longer is a device given up.
TEST_F(PlaybackThreadTest, ATuneQueuedWhileTheDeviceClosesOpensItAgainOrRingsTheBell) {
  for (const bool closesInTime : {true, false}) {
    SCOPED_TRACE(closesInTime ? "closes in time" : "closes too late");
    player.resetTunePlayer();
    {
      std::lock_guard lock(log->mutex);
      log->frames.clear();
      log->opens = log->drops = log->closes = 0;
      log->holdDrop = true;
    }
    bells = 0;
    playToTheEnd(kTwoShortNotes);
    EXPECT_TRUE(log->waitUntil([&] { return log->drops == 1; }));
    player.playTune(kTwoShortNotes);
    if (!closesInTime) waitForBells(1);
    log->release(&DeviceLog::holdDrop);
    while (player.isTunePlaying()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (closesInTime) {
      EXPECT_TRUE(log->waitUntil([&] { return log->closes == 2; }));
    } else {
      playToTheEnd(kTwoShortNotes);  // the device is not asked again
      waitForBells(2);
    }
    player.stopTune();
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->opens, closesInTime ? 2 : 1);
    EXPECT_EQ(log->frames.size(), (closesInTime ? 2 : 1) * framesBeforeTick(60, 48000));
    EXPECT_EQ(bells.load(), closesInTime ? 0 : 2);
    EXPECT_FALSE(thread.leftDeviceThreadRunning());
  }
}

TEST_F(PlaybackThreadTest, AlertLastsSixtyTicksOfRealTime) {
  const auto start = SteadyClock::now();
  const Milliseconds took = playToTheEnd(kTwoShortNotes);
  // The last batch may still be on its way to the device; the stop hands it over.
  player.stopTune();
  std::lock_guard lock(log->mutex);
  EXPECT_GE(log->firstWrite, start);
  EXPECT_EQ(log->frames.size(), framesBeforeTick(60, 48000));
  // The end may come up to one buffer (10 ms) early.
  EXPECT_GT(took.count(), kTwoShortNotesMs - 10.0 - 1.0);
  EXPECT_LT(took.count(), kTwoShortNotesMs + kLoadAllowanceMs);
}

// The bell's wait: woken by the tune's own end, with and without a device.
TEST_F(PlaybackThreadTest, TheWaitForTheTuneEndsWithTheTune) {
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "with a device" : "without one");
    deviceAvailable = device;
    const auto start = SteadyClock::now();
    player.playTune(kTwoShortNotes);
    player.waitForTuneEnd(std::chrono::seconds(10));
    const Milliseconds took = SteadyClock::now() - start;
    EXPECT_FALSE(player.isTunePlaying());
    EXPECT_GT(took.count(), kTwoShortNotesMs - 10.0 - 1.0);
    EXPECT_LT(took.count(), kTwoShortNotesMs + kLoadAllowanceMs);
    player.stopTune();
    player.resetTunePlayer();
  }
}

TEST_F(PlaybackThreadTest, TheWaitForTheTuneEndsAtItsBoundWhileTheTuneGoesOn) {
  const auto start = SteadyClock::now();
  player.waitForTuneEnd(std::chrono::seconds(10));  // nothing plays
  EXPECT_LT(Milliseconds(SteadyClock::now() - start).count(), kLoadAllowanceMs);
  player.playTune("MBT32L1C");  // 7.5 s
  const auto waited = SteadyClock::now();
  player.waitForTuneEnd(std::chrono::milliseconds(50));
  const Milliseconds took = SteadyClock::now() - waited;
  EXPECT_TRUE(player.isTunePlaying());
  EXPECT_GE(took.count(), 50.0);
  EXPECT_LT(took.count(), 50.0 + kLoadAllowanceMs);
}

TEST_F(PlaybackThreadTest, WithoutADeviceTheClockStillRunsAndTheBellRingsOncePerStart) {
  deviceAvailable = false;
  const Milliseconds took = playToTheEnd(kTwoShortNotes);
  EXPECT_GT(took.count(), kTwoShortNotesMs - 1.0);
  EXPECT_LT(took.count(), kTwoShortNotesMs + kLoadAllowanceMs);
  EXPECT_EQ(bells.load(), 1);
  playToTheEnd(kTwoShortNotes);
  EXPECT_EQ(bells.load(), 2);
  EXPECT_EQ(log->opens, 1);
}

TEST_F(PlaybackThreadTest, QueueFullWaitAndAppendedAlertsRunOnWithoutABreak) {
  // 40 legato notes of 18 ticks: the call itself waits for room.
  const Milliseconds took = playToTheEnd("MBMLL64" + std::string(40, 'C') + kTwoShortNotes);
  player.stopTune();
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->frames.size(), framesBeforeTick(40 * 18 + 60, 48000));
  EXPECT_GT(took.count(), (40 * 18 + 60) * 2048 / 1193.18 - 11.0);
}

TEST_F(PlaybackThreadTest, StopCutsTheTuneOffDropsAndClosesTheDevice) {
  player.playTune("MBL1MLC");  // about 2 s
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto before = SteadyClock::now();
  player.stopTune();
  // Dropped, not drained: far sooner than the 2 s the note has left.
  EXPECT_LT(Milliseconds(SteadyClock::now() - before).count(), kLoadAllowanceMs);
  EXPECT_FALSE(player.isTunePlaying());
  EXPECT_FALSE(thread.leftDeviceThreadRunning());
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->drops, 1);
  EXPECT_EQ(log->closes, 1);
  EXPECT_LT(log->frames.size(), 48000u / 10);
}

TEST_F(PlaybackThreadTest, StopLetsTheDevicePlayWhatItHoldsForAtMostFiftyMilliseconds) {
  struct Case {
    std::size_t held;
    double minimumMs;  // sleeps never end early, so these lower bounds hold
  };
  for (const Case& c : {Case{480, 10.0}, Case{48000, 50.0}}) {
    SCOPED_TRACE(c.held);
    player.resetTunePlayer();
    {
      std::lock_guard lock(log->mutex);
      log->frames.clear();
    }
    player.playTune("MBL1MLC");  // about 2 s, still playing at the stop
    EXPECT_TRUE(log->waitUntil([&] { return !log->frames.empty(); }));
    {
      std::lock_guard lock(log->mutex);
      log->delayFrames = c.held;
    }
    const auto before = SteadyClock::now();
    player.stopTune();
    const Milliseconds took = SteadyClock::now() - before;
    std::lock_guard lock(log->mutex);
    EXPECT_GE(Milliseconds(log->dropped - before).count(), c.minimumMs);
    // The 1 s the device holds is cut at 50 ms; the stop's bound is 100 ms.
    EXPECT_LT(took.count(), kLoadAllowanceMs);
    EXPECT_FALSE(thread.leftDeviceThreadRunning());
  }
}

TEST_F(PlaybackThreadTest, ForegroundWaitsInRealTimeUntilTheLastNoteBegins) {
  const auto start = SteadyClock::now();
  player.playTune("MFMLL64CDE");  // 18 ticks each
  const Milliseconds took = SteadyClock::now() - start;
  // Returned as the last note began, not at the end of the tune.
  EXPECT_TRUE(player.isTunePlaying());
  EXPECT_GT(took.count(), 35 * 2048 / 1193.18 - 11.0);
}

// A device that stops answering holds up nothing: the calls return at once,
// the tune keeps real time in silence, the bell rings once for each alert, the
// device is not asked again, and the stop is bounded. A fault after the first
// alert meets the device as the second one opens it again.
TEST_F(PlaybackThreadTest, ADeviceThatStopsAnsweringIsGivenUpForTheRestOfTheRun) {
  struct Case {
    Fault fault;
    bool soundsFirst;       // the first alert is heard before the fault
    bool threadLeftBehind;  // the stop must leave the device thread in its call
  };
  const Case cases[] = {
      {Fault::kOpenHangs, false, true},        {Fault::kOpenHangs, true, true},
      {Fault::kOpenFails, true, false},        {Fault::kWriteHangs, true, true},
      {Fault::kWriteHangsAWhile, true, false}, {Fault::kBufferStaysFull, false, false},
      {Fault::kWriteFails, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.fault) << (c.soundsFirst ? " later" : ""));
    auto stallLog = std::make_shared<DeviceLog>();
    bells = 0;
    ToneQueue stalledQueue;
    auto opener = [log = stallLog]() -> std::unique_ptr<SoundDevice> {
      std::unique_lock lock(log->mutex);
      ++log->opens;
      if (log->fault == Fault::kOpenHangs) log->hangUntilReleased(lock);
      if (log->fault == Fault::kOpenFails) return nullptr;
      return std::make_unique<RecordingDevice>(log, 480);
    };
    PlaybackThread stalled(stalledQueue, opener, bell);
    QueuedTunePlayer stalledPlayer(stalledQueue, stalled);
    stalledPlayer.resetTunePlayer();
    // A later fault waits for the second alert, after one has been heard.
    stallLog->fault = c.soundsFirst ? Fault::kNone : c.fault;

    for (int alert = 1; alert <= 3; ++alert) {
      const auto start = SteadyClock::now();
      stalledPlayer.playTune(kTwoShortNotes);
      EXPECT_LT(Milliseconds(SteadyClock::now() - start).count(), kLoadAllowanceMs);
      while (stalledPlayer.isTunePlaying())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_LT(Milliseconds(SteadyClock::now() - start).count(),
                kTwoShortNotesMs + kLoadAllowanceMs);
      const int expectedBells = c.soundsFirst ? alert - 1 : alert;
      waitForBells(expectedBells);
      // The give-up takes 200 ms; a bell too many would come within it.
      std::this_thread::sleep_for(kDeviceAnswerTime + std::chrono::milliseconds(50));
      EXPECT_EQ(bells.load(), expectedBells) << "alert " << alert;
      if (alert == 1 && c.soundsFirst) {
        EXPECT_TRUE(stallLog->waitUntil([&] { return stallLog->closes == 1; }));
        std::lock_guard lock(stallLog->mutex);
        stallLog->fault = c.fault;
      }
    }
    const auto before = SteadyClock::now();
    stalledPlayer.stopTune();
    EXPECT_LT(Milliseconds(SteadyClock::now() - before).count(), kLoadAllowanceMs);
    EXPECT_EQ(stalled.leftDeviceThreadRunning(), c.threadLeftBehind);
    std::unique_lock lock(stallLog->mutex);
    const int opens = c.soundsFirst ? 2 : 1;
    EXPECT_EQ(stallLog->opens, opens);
    stallLog->released = true;
    stallLog->changed.notify_all();
    const int closes = c.fault == Fault::kOpenFails ? opens - 1 : opens;
    EXPECT_TRUE(stallLog->changed.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return stallLog->closes == closes; }));
  }
}

TEST_F(PlaybackThreadTest, AnAlertAppendedWhileTheDeviceIsAwaitedRingsItsOwnBell) {
  {
    std::lock_guard lock(log->mutex);
    log->fault = Fault::kOpenHangs;
  }
  player.playTune(kTwoShortNotes);
  player.playTune(kTwoShortNotes);  // appended to the same playback
  waitForBells(2);
  std::this_thread::sleep_for(kDeviceAnswerTime);
  EXPECT_EQ(bells.load(), 2);
  player.stopTune();
  EXPECT_TRUE(thread.leftDeviceThreadRunning());
}

// A bell that the terminal holds up, as a pane whose output is stopped with
// ^S does; let go by the test, or after 10 s against a hang.
class HeldBell final : public Bell {
 public:
  void ringBell() override {
    std::unique_lock lock(mutex_);
    ++rings_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
  }
  bool awaitRings(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return rings_ >= count; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int rings_ = 0;
  bool held_ = true;
};

TEST(PlaybackThreadStop, AClockHeldInTheBellIsLeftBehindAndItsQueueLeftAlone) {
  // What a clock left behind uses lives on, as in the program, which then ends
  // with _exit; a static pointer keeps it reachable to the leak checker.
  struct Player {
    HeldBell bell;
    ToneQueue queue;
    PlaybackThread thread{queue, nullptr, bell};  // no device: the bell rings
    QueuedTunePlayer player{queue, thread};
  };
  static Player* const kept = new Player;
  kept->player.resetTunePlayer();
  kept->player.playTune(kTwoShortNotes);
  ASSERT_TRUE(kept->bell.awaitRings(1));
  const auto before = SteadyClock::now();
  kept->player.stopTune();
  const Milliseconds took = SteadyClock::now() - before;
  EXPECT_LT(took.count(), kLoadAllowanceMs);
  EXPECT_TRUE(kept->thread.leftDeviceThreadRunning());
  // Neither cleared nor released under the clock.
  EXPECT_TRUE(kept->player.isTunePlaying());
  EXPECT_GT(kept->queue.bytesInUse(), 0u);
  kept->bell.letGo();
}

}  // namespace
}  // namespace tallimer
