#include "tune/playback_thread.h"

#include <pthread.h>

#include <csignal>
#include <span>
#include <system_error>

#include "tune/tick_timing.h"
#include "tune/tone_generator.h"

namespace tallimer {
namespace {

// The clock's rate when nothing sounds: only its timing counts then.
constexpr std::uint64_t kSilentRate = 48000;

// Signals stay with the main thread, whose handlers hand the terminal back:
// the playback threads are started with all of them blocked.
template <typename Start>
void withSignalsBlocked(Start&& start) {
  sigset_t everything;
  sigset_t previous;
  sigfillset(&everything);
  pthread_sigmask(SIG_BLOCK, &everything, &previous);
  struct Restore {
    sigset_t& previous;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } restore{previous};
  start();
}

}  // namespace

PlaybackThread::PlaybackThread(ToneQueue& queue, DeviceOpener openDevice, Bell& withoutDevice)
    : queue_(queue), openDevice_(std::move(openDevice)), withoutDevice_(withoutDevice) {}

void PlaybackThread::startTicking() {
  if (!clock_.joinable() && !launch()) {
    // Without a clock nothing sounds, and the bell says so here.
    tunesAccounted_ = tunesQueued_.load();
    withoutDevice_.ringBell();
    return;
  }
  wakeUps_.fetch_add(1);
  wakeUps_.notify_one();
}

void PlaybackThread::tuneQueued() {
  tunesQueued_.fetch_add(1);
}

void PlaybackThread::ringForUnheardTunes() {
  // A bell may be held up by the terminal: after a stop, no more of them.
  for (const std::uint64_t queued = tunesQueued_.load();
       tunesAccounted_ < queued && !stopping_.load();) {
    ++tunesAccounted_;
    withoutDevice_.ringBell();
  }
}

bool PlaybackThread::launch() {
  stopping_.store(false);
  clockDone_ = false;
  if (!deviceGaveNoAnswer_.load()) link_ = std::make_shared<DeviceLink>(openDevice_);
  try {
    // The thread holds the link too, so that it outlives a stop that leaves
    // the thread behind.
    if (link_) withSignalsBlocked([&] { device_ = std::thread([link = link_] { link->run(); }); });
  } catch (const std::system_error&) {
    link_.reset();
  }
  try {
    withSignalsBlocked([&] { clock_ = std::thread([this] { run(); }); });
    return true;
  } catch (const std::system_error&) {
    stopDeviceThread(std::chrono::steady_clock::now() + kLongestStop);
    // Nothing could ever take the entries out: drop them rather than let
    // the waits on the queue hang. The queue has no consumer now.
    queue_.clear();
    return false;
  }
}

void PlaybackThread::waitForTicks() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PlaybackThread::waitForPlaybackEnd(std::chrono::milliseconds bound) {
  std::unique_lock lock(endMutex_);
  playbackEnded_.wait_for(lock, bound, [this] { return !queue_.isPlaying(); });
}

void PlaybackThread::signalPlaybackEnd() {
  // Taken once the queue's flag is down, so that a waiter that has just found
  // it up is already waiting when the signal comes.
  { const std::lock_guard lock(endMutex_); }
  playbackEnded_.notify_all();
}

bool PlaybackThread::stop() {
  if (clockLeftRunning_) return false;
  if (!clock_.joinable()) return true;
  // One bound for the whole stop: the clock never calls the sound library,
  // but it rings the terminal's bell, and a terminal whose output is held
  // (a pane stopped with ^S) holds that write.
  const auto deadline = std::chrono::steady_clock::now() + kLongestStop;
  stopping_.store(true);
  wakeUps_.fetch_add(1);
  wakeUps_.notify_one();
  bool clockEnded = false;
  {
    std::unique_lock lock(endMutex_);
    clockEnded = clockEnded_.wait_until(lock, deadline, [this] { return clockDone_; });
  }
  if (!clockEnded) {
    // Left where it is, with everything it touches: the process ends soon,
    // without destructors (leftDeviceThreadRunning).
    clock_.detach();
    clockLeftRunning_ = true;
    leftRunning_ = true;
    if (device_.joinable()) {
      link_->requestStop();
      device_.detach();
    }
    return false;
  }
  clock_.join();
  stopDeviceThread(deadline);
  return true;
}

void PlaybackThread::stopDeviceThread(std::chrono::steady_clock::time_point deadline) {
  if (device_.joinable()) {
    link_->requestStop();
    // A device already given up gets no more time: it did not answer before.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto bound = deviceGaveNoAnswer_.load() ? std::chrono::milliseconds(0)
                                                  : std::max(left, std::chrono::milliseconds(0));
    if (link_->awaitFinish(bound)) {
      device_.join();
    } else {
      // Still inside the sound library: leave it there. The process ends soon,
      // and its end stops the sound.
      device_.detach();
      leftRunning_ = true;
      deviceGaveNoAnswer_.store(true);
    }
  }
  link_.reset();
}

void PlaybackThread::run() {
  std::uint32_t seen = 0;
  while (!stopping_.load()) {
    wakeUps_.wait(seen);
    seen = wakeUps_.load();
    if (!stopping_.load()) playUntilDry();
  }
  // The clock's last touch of this object.
  const std::lock_guard lock(endMutex_);
  clockDone_ = true;
  clockEnded_.notify_all();
}

bool PlaybackThread::awaitDevice() {
  if (!link_ || deviceGaveNoAnswer_.load()) return false;
  // An open again after a rest is bounded as the first one is: the device
  // may still be closing, and a server may have stalled since.
  const auto deadline = std::chrono::steady_clock::now() + kDeviceAnswerTime;
  for (;;) {
    switch (link_->resume()) {
      case DeviceLink::State::kOpen:
        return true;
      case DeviceLink::State::kFailed:
        return false;
      default:
        if (stopping_.load()) return false;
        if (!link_->answers() || std::chrono::steady_clock::now() > deadline) {
          giveUpOnDevice();
          return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        break;
    }
  }
}

void PlaybackThread::giveUpOnDevice() {
  deviceGaveNoAnswer_.store(true);
  link_->giveUp();
}

void PlaybackThread::playUntilDry() {
  using SteadyClock = std::chrono::steady_clock;
  bool sounding = awaitDevice();
  // A stop during the wait ends the run: no bell for it.
  if (stopping_.load()) return;
  // The tunes of this playback are not heard whole either: a bell for each.
  const auto soundLost = [&] {
    giveUpOnDevice();
    sounding = false;
    ringForUnheardTunes();
  };
  const std::uint64_t rate = sounding ? link_->sampleRate() : kSilentRate;
  const std::uint64_t lead = sounding ? link_->bufferFrames() : 0;
  if (tickFrames_.size() < mostFramesInTick(rate)) tickFrames_.resize(mostFramesInTick(rate));
  ToneGenerator generator(static_cast<unsigned>(rate));
  const auto startTime = SteadyClock::now();
  for (std::uint64_t tick = 0; !stopping_.load(); ++tick) {
    if (!sounding) {
      ringForUnheardTunes();
      if (stopping_.load()) break;
    }
    const TickOutcome outcome = queue_.tick();
    if (outcome.change == TickOutcome::Change::kEnded) {
      signalPlaybackEnd();
      break;
    }
    if (outcome.change == TickOutcome::Change::kNewDivisor) generator.setDivisor(outcome.divisor);

    const std::uint64_t first = framesBeforeTick(tick, rate);
    const std::uint64_t end = framesBeforeTick(tick + 1, rate);
    if (sounding) {
      const std::span<std::int16_t> frames(tickFrames_.data(), end - first);
      generator.render(frames);
      if (!link_->stage(frames) || !link_->answers()) soundLost();
    }
    // Keep to real time, so that a device that takes frames faster than it
    // plays them still times the queue right. What is due goes to the device
    // in one batch before each wait: the first batch fills its buffer, so
    // that it never starts on a sliver.
    if (end > lead) {
      const auto due = startTime + std::chrono::nanoseconds((end - lead) * 1'000'000'000 / rate);
      if (due > SteadyClock::now()) {
        if (sounding) link_->publish();
        std::this_thread::sleep_until(due);
      }
    }
  }
  if (!sounding) {
    ringForUnheardTunes();
    return;
  }
  link_->publish();
  // The tune has run out, but the device may still be on its last frames:
  // one that stops answering now has not sounded this tune either.
  while (!stopping_.load() && !link_->handedOver()) {
    if (!link_->answers()) {
      soundLost();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  markTunesHeard();
  // Nothing more to play: the device closes once it has played out, so that
  // no stream is held open while a question waits.
  if (!stopping_.load()) link_->rest();
}

}  // namespace tallimer
