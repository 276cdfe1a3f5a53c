#pragma once
// The playback clock on a thread of its own: it runs the queue's tick routine
// tick by tick, synthesises each tick's samples and hands them to the sound
// device, keeping at most one device buffer ahead of the monotonic clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tune/playback_clock.h"
#include "tune/sound_device.h"
#include "tune/tone_queue.h"

namespace tallimer {

class PlaybackThread final : public PlaybackClock {
 public:
  // Called at the first tune after each stop; null means no sound device.
  using DeviceOpener = std::function<std::unique_ptr<SoundDevice>()>;

  // `withoutDevice` is called at every start of playback that has no device
  // to sound it, so that the person still notices.
  PlaybackThread(ToneQueue& queue, DeviceOpener openDevice, std::function<void()> withoutDevice);
  ~PlaybackThread() override { stop(); }
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  void startTicking() override;
  void waitForTicks() override;
  void stop() override;

 private:
  bool launch();
  void run();
  void playUntilDry();

  ToneQueue& queue_;
  DeviceOpener openDevice_;
  std::function<void()> withoutDevice_;
  // Owned by the caller's side; the thread uses them only while it runs.
  std::unique_ptr<SoundDevice> device_;
  bool deviceIsReal_ = false;
  std::vector<std::int16_t> tickFrames_;
  std::thread thread_;
  // Bumped at every start of playback and at the stop; the thread sleeps on it.
  std::atomic<std::uint32_t> wakeUps_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace tallimer
