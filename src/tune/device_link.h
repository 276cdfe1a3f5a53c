#pragma once
// The device side of playback. One thread of its own opens the sound device,
// hands it the frames that the playback clock renders and closes it: every
// call into the sound library is made there, so a device or server that never
// answers holds up that thread alone. The clock stages frames, publishes them
// in batches, and watches whether the device still answers.
//
// Between tunes the device is closed: an open stream keeps a sound server's
// graph running (and a sink from suspending) although nothing sounds. Once a
// playback has been handed over, the clock lets the device rest: it plays out
// what it holds (bounded) and is closed, unless the clock takes it back for
// the next tune first. The next tune opens it again on the same thread.
//
// The link is shared by the two threads and the caller: the device thread
// keeps it alive, so that a thread left inside the sound library at the end
// never touches freed memory.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tune/sound_device.h"

namespace tallimer {

// A device that keeps a call, or frames waiting, for longer than this is
// taken for no device.
inline constexpr std::chrono::milliseconds kDeviceAnswerTime{200};
// At a stop the device plays out what it holds for at most this long: the
// run's end waits for it.
inline constexpr std::chrono::milliseconds kLongestPlayOut{50};
// At a rest before the close nothing waits for the play-out, so all that the
// device holds is heard, up to this bound against a device whose delay never
// falls.
inline constexpr std::chrono::milliseconds kLongestRestPlayOut{500};
// And the rest keeps the device open this much longer before it drops it: a
// buffer beyond the device's delay (an emulated card's, on its host) plays
// out too instead of being cut at the drop.
inline constexpr std::chrono::milliseconds kRestGrace{100};
// The pause before trying again while the device's buffer is full.
inline constexpr std::chrono::milliseconds kFullBufferPause{1};

class DeviceLink {
 public:
  using Opener = std::function<std::unique_ptr<SoundDevice>()>;
  // Who moves the state: the device thread from opening, and from resting to
  // closing and closed; the clock from open to resting and back, and from
  // closed to opening. Failed is for good.
  enum class State { kOpening, kOpen, kResting, kClosing, kClosed, kFailed };

  explicit DeviceLink(Opener opener);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // The device thread's whole life: open, feed, rest and close, open again
  // when asked, until the stop or a failure.
  void run();

  // --- The clock's side.
  State state() const { return state_.load(); }
  // A playback is about to start: a resting device is taken back, a closed
  // one is asked to open. Gives the state as it is then; the device can be
  // fed once it is open.
  State resume();
  // Every frame of a playback has been handed over: the device may play out
  // and close.
  void rest();
  // Valid once the state is open.
  unsigned sampleRate() const { return sampleRate_; }
  std::size_t bufferFrames() const { return bufferFrames_; }
  // Copies frames in behind the ones already staged; the device sees them at
  // the next publish. False (and nothing staged) when the ring has no room.
  bool stage(std::span<const std::int16_t> frames);
  void publish();
  // Every published frame has been handed to the device.
  bool handedOver() const { return handed_.load() == published_.load(); }
  // False once the device has failed or been given up, or has kept a call
  // or the frames handed to it waiting for longer than kDeviceAnswerTime.
  bool answers() const;
  // No more frames are handed over; the device is closed as soon as the
  // thread gets control back.
  void giveUp();

  // --- The caller's side, at the stop.
  // Plays out what the device holds (bounded), drops the rest and closes.
  void requestStop();
  // Waits up to `bound` for the device thread to be done.
  bool awaitFinish(std::chrono::milliseconds bound);

 private:
  static constexpr std::size_t kRingFrames = 16384;  // 0.34 s at 48 kHz

  enum class FeedEnd { kStopped, kClosed };
  FeedEnd feed();
  // Plays out at a rest and closes; false when the clock took the device back
  // first.
  bool closeAtRest();
  // Waits, closed, for the clock to ask for the device again; false at a stop.
  bool awaitReopen();
  // How long what the device holds still plays, at most `bound`.
  std::chrono::microseconds playOutTime(std::chrono::milliseconds bound);
  void playOut();
  void takePublished();
  void wakeDevice();
  // Brackets every call into the device, so that the clock can tell one that
  // does not come back.
  template <typename Call>
  auto timed(Call&& call);

  Opener opener_;
  std::unique_ptr<SoundDevice> device_;
  unsigned sampleRate_ = 0;
  std::size_t bufferFrames_ = 0;

  // Frames from the clock: written and read counts; a frame's place is its
  // count modulo the ring size.
  std::vector<std::int16_t> ring_;
  std::uint64_t staged_ = 0;  // the clock's alone
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> handed_{0};
  // The device thread's own: frames taken from the ring, not yet handed over.
  std::vector<std::int16_t> pending_;
  std::size_t pendingStart_ = 0;

  std::atomic<State> state_{State::kOpening};
  // Steady-clock nanoseconds; 0 for none.
  std::atomic<std::int64_t> callSince_{0};
  std::atomic<std::int64_t> stuckSince_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> givenUp_{false};
  std::atomic<bool> stopRequested_{false};
  // The thread's end, told to the stop at once.
  std::mutex finishMutex_;
  std::condition_variable finishedChange_;
  bool finished_ = false;
  // Bumped by publish, giveUp and requestStop; the device thread sleeps on it.
  std::atomic<std::uint32_t> wakeUps_{0};
};

}  // namespace tallimer
