#include "tune/playback_thread.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <span>
#include <system_error>

#include "tune/tick_timing.h"
#include "tune/tone_generator.h"

namespace tallimer {

PlaybackThread::PlaybackThread(ToneQueue& queue, DeviceOpener openDevice,
                               std::function<void()> withoutDevice)
    : queue_(queue), openDevice_(std::move(openDevice)), withoutDevice_(std::move(withoutDevice)) {}

void PlaybackThread::startTicking() {
  const bool running = thread_.joinable() || launch();
  if ((!running || !deviceIsReal_) && withoutDevice_) withoutDevice_();
  if (!running) return;
  wakeUps_.fetch_add(1);
  wakeUps_.notify_one();
}

bool PlaybackThread::launch() {
  device_ = openDevice_ ? openDevice_() : nullptr;
  deviceIsReal_ = device_ != nullptr;
  if (!device_) device_ = std::make_unique<NullSoundDevice>();
  tickFrames_.assign(mostFramesInTick(device_->sampleRate()), 0);
  stopping_.store(false);
  // Signals stay with the main thread, whose handlers hand the terminal back;
  // the playback thread is started with all of them blocked.
  sigset_t everything;
  sigset_t previous;
  sigfillset(&everything);
  pthread_sigmask(SIG_BLOCK, &everything, &previous);
  try {
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Nothing could ever take the entries out: drop them rather than let
    // the waits on the queue hang. The queue has no consumer now.
    queue_.clear();
    device_.reset();
    return false;
  }
}

void PlaybackThread::waitForTicks() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PlaybackThread::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  wakeUps_.fetch_add(1);
  wakeUps_.notify_one();
  thread_.join();
  device_->drop();
  device_.reset();
}

void PlaybackThread::run() {
  std::uint32_t seen = 0;
  for (;;) {
    wakeUps_.wait(seen);
    seen = wakeUps_.load();
    if (stopping_.load()) return;
    playUntilDry();
  }
}

void PlaybackThread::playUntilDry() {
  using Clock = std::chrono::steady_clock;
  const auto startTime = Clock::now();
  const std::uint64_t rate = device_->sampleRate();
  const std::uint64_t lead = device_->bufferFrames();
  ToneGenerator generator(static_cast<unsigned>(rate));
  for (std::uint64_t tick = 0; !stopping_.load(); ++tick) {
    const TickOutcome outcome = queue_.tick();
    if (outcome.change == TickOutcome::Change::kEnded) return;
    if (outcome.change == TickOutcome::Change::kNewDivisor) generator.setDivisor(outcome.divisor);

    const std::uint64_t first = framesBeforeTick(tick, rate);
    const std::uint64_t end = framesBeforeTick(tick + 1, rate);
    const std::span<std::int16_t> frames(tickFrames_.data(), end - first);
    generator.render(frames);
    // Keep to real time, so that a device that takes frames faster than it
    // plays them still times the queue right.
    if (end > lead) {
      const auto due = std::chrono::nanoseconds((end - lead) * 1'000'000'000 / rate);
      std::this_thread::sleep_until(startTime + due);
    }
    device_->write(frames);
  }
}

}  // namespace tallimer
