#pragma once
// The playback clock on a thread of its own: it runs the queue's tick routine
// tick by tick in real time, synthesises each tick's samples and stages them
// for the device thread (device_link.h), keeping at most one device buffer
// ahead of the monotonic clock. It never calls the sound library itself, so
// the queue's counters follow real time whatever the device does, and it
// watches the device: one that does not answer in time is given up for the
// rest of the run, and the playback goes on without sound.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "system/bell.h"
#include "tune/device_link.h"
#include "tune/playback_clock.h"
#include "tune/sound_device.h"
#include "tune/tone_queue.h"

namespace tallimer {

// The longest a stop waits for the playback threads before leaving them behind.
inline constexpr std::chrono::milliseconds kLongestStop{100};

class PlaybackThread final : public PlaybackClock {
 public:
  // Called on the device thread at each tune that finds the device closed
  // (the first, and each after a tune has played out); null means no sound
  // device. A device that failed to open or to answer once is not asked again.
  using DeviceOpener = DeviceLink::Opener;

  // `withoutDevice` rings, on the clock's thread, once for each tune that
  // cannot sound: no device, or one that stopped answering while it played.
  PlaybackThread(ToneQueue& queue, DeviceOpener openDevice, Bell& withoutDevice);
  ~PlaybackThread() override { stop(); }
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  void startTicking() override;
  void tuneQueued() override;
  void waitForTicks() override;
  void waitForPlaybackEnd(std::chrono::milliseconds bound) override;
  // Returns within about kLongestStop whatever the device and the terminal do.
  bool stop() override;

  // True once a stop has had to leave a thread behind (the device thread
  // inside the sound library, or the clock in the terminal's bell): the
  // process must then end without running destructors.
  bool leftDeviceThreadRunning() const { return leftRunning_; }

 private:
  bool launch();
  void run();
  void playUntilDry();
  // Waits for the device's open; true when the playback can sound.
  bool awaitDevice();
  void giveUpOnDevice();
  void stopDeviceThread(std::chrono::steady_clock::time_point deadline);
  // The clock's thread: counts the tunes queued so far as heard (once a
  // playback has been handed over whole), or rings the bell once for each of
  // them that was not.
  void markTunesHeard() { tunesAccounted_ = tunesQueued_.load(); }
  void ringForUnheardTunes();
  // The clock's thread: wakes waitForPlaybackEnd once the queue has run out.
  void signalPlaybackEnd();

  ToneQueue& queue_;
  DeviceOpener openDevice_;
  Bell& withoutDevice_;
  // Set by the caller before the threads start and cleared after they end.
  std::shared_ptr<DeviceLink> link_;
  std::vector<std::int16_t> tickFrames_;
  std::thread clock_;
  std::thread device_;
  // Bumped at every start of playback and at the stop; the clock sleeps on it.
  std::atomic<std::uint32_t> wakeUps_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> deviceGaveNoAnswer_{false};
  std::atomic<std::uint64_t> tunesQueued_{0};
  std::uint64_t tunesAccounted_ = 0;  // the clock's alone
  std::mutex endMutex_;
  std::condition_variable playbackEnded_;
  // The clock thread's end, under endMutex_.
  std::condition_variable clockEnded_;
  bool clockDone_ = false;
  bool clockLeftRunning_ = false;
  bool leftRunning_ = false;
};

}  // namespace tallimer
