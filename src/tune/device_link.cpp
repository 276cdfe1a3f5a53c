#include "tune/device_link.h"

#include <algorithm>
#include <thread>

namespace tallimer {
namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool longerThanAnswerTime(std::int64_t since) {
  return since != 0 && nowNs() - since > std::chrono::nanoseconds(kDeviceAnswerTime).count();
}

}  // namespace

// The open counts from here: a device thread that is slow to start is a slow open.
DeviceLink::DeviceLink(Opener opener)
    : opener_(std::move(opener)), ring_(kRingFrames), callSince_(nowNs()) {
  pending_.reserve(kRingFrames);
}

template <typename Call>
auto DeviceLink::timed(Call&& call) {
  callSince_.store(nowNs());
  struct Done {
    std::atomic<std::int64_t>& since;
    ~Done() { since.store(0); }
  } done{callSince_};
  return call();
}

void DeviceLink::run() {
  for (;;) {
    device_ = timed([this] { return opener_ ? opener_() : nullptr; });
    if (!device_) {
      state_.store(State::kFailed);
      break;
    }
    sampleRate_ = device_->sampleRate();
    bufferFrames_ = device_->bufferFrames();
    state_.store(State::kOpen);
    if (feed() == FeedEnd::kClosed) {
      if (awaitReopen()) continue;
      break;
    }
    if (!failed_.load() && !givenUp_.load()) playOut();
    timed([this] { device_.reset(); });
    break;
  }
  const std::lock_guard lock(finishMutex_);
  finished_ = true;
  finishedChange_.notify_all();
}

DeviceLink::FeedEnd DeviceLink::feed() {
  for (;;) {
    const std::uint32_t seen = wakeUps_.load();
    if (givenUp_.load()) return FeedEnd::kStopped;
    // At the stop, what was published (what the schedule has played) is
    // handed over once more, as far as the device takes it without waiting.
    const bool stopping = stopRequested_.load();
    takePublished();
    const std::span<const std::int16_t> frames =
        std::span<const std::int16_t>(pending_).subspan(pendingStart_);
    if (frames.empty()) {
      if (stopping) return FeedEnd::kStopped;
      stuckSince_.store(0);
      if (state_.load() == State::kResting) {
        if (closeAtRest()) return FeedEnd::kClosed;
        continue;
      }
      wakeUps_.wait(seen);
      continue;
    }
    const std::optional<std::size_t> written = timed([&] { return device_->write(frames); });
    if (!written) {
      failed_.store(true);
      return FeedEnd::kStopped;
    }
    if (stopping) return FeedEnd::kStopped;
    if (*written > 0) {
      const std::size_t count = std::min(*written, frames.size());
      pendingStart_ += count;
      handed_.fetch_add(count);
      stuckSince_.store(0);
      continue;
    }
    // The device's buffer is full: it plays on and makes room soon, unless it
    // has stopped answering, which the clock sees from stuckSince_.
    if (stuckSince_.load() == 0) stuckSince_.store(nowNs());
    std::this_thread::sleep_for(kFullBufferPause);
  }
}

// The last frames are heard whole before the close. A tune queued meanwhile
// takes the device back and follows them on the open stream, without a
// break. A stop meanwhile lets the rest run on for no longer than its own
// play-out would: its play-out is the rest's, and is not waited for twice.
bool DeviceLink::closeAtRest() {
  using SteadyClock = std::chrono::steady_clock;
  // How often the rest looks for a tune that takes the device back, or a stop.
  constexpr std::chrono::milliseconds kRestCheck{1};
  auto until = SteadyClock::now() + playOutTime(kLongestRestPlayOut) + kRestGrace;
  bool stopSeen = false;
  while (state_.load() == State::kResting && SteadyClock::now() < until) {
    if (!stopSeen && stopRequested_.load()) {
      stopSeen = true;
      until = std::min<SteadyClock::time_point>(until, SteadyClock::now() + kLongestPlayOut);
    }
    std::this_thread::sleep_for(
        std::min<SteadyClock::duration>(kRestCheck, until - SteadyClock::now()));
  }
  State resting = State::kResting;
  if (!state_.compare_exchange_strong(resting, State::kClosing)) return false;
  timed([this] {
    device_->drop();
    device_.reset();
  });
  state_.store(State::kClosed);
  return true;
}

bool DeviceLink::awaitReopen() {
  for (;;) {
    const std::uint32_t seen = wakeUps_.load();
    if (stopRequested_.load() || givenUp_.load()) return false;
    if (state_.load() == State::kOpening) return true;
    wakeUps_.wait(seen);
  }
}

std::chrono::microseconds DeviceLink::playOutTime(std::chrono::milliseconds bound) {
  const std::size_t held = timed([this] { return device_->delayFrames(); });
  if (sampleRate_ == 0) return {};
  return std::min<std::chrono::microseconds>(
      std::chrono::microseconds(held * 1'000'000 / sampleRate_), bound);
}

// What the schedule has already played should be heard: what the device
// holds plays out, for a bounded time (a drain could wait on a server for
// far longer), and only then is the rest dropped.
void DeviceLink::playOut() {
  std::this_thread::sleep_for(playOutTime(kLongestPlayOut));
  timed([this] { device_->drop(); });
}

void DeviceLink::takePublished() {
  if (pendingStart_ == pending_.size()) {
    pending_.clear();
    pendingStart_ = 0;
  }
  const std::uint64_t end = published_.load();
  for (std::uint64_t count = taken_.load(); count != end; ++count) {
    pending_.push_back(ring_[count % kRingFrames]);
  }
  taken_.store(end);
}

bool DeviceLink::stage(std::span<const std::int16_t> frames) {
  if (staged_ + frames.size() - taken_.load() > kRingFrames) return false;
  for (const std::int16_t frame : frames) ring_[staged_++ % kRingFrames] = frame;
  return true;
}

void DeviceLink::publish() {
  if (published_.load() == staged_) return;
  published_.store(staged_);
  wakeDevice();
}

bool DeviceLink::answers() const {
  return !failed_.load() && !givenUp_.load() && !longerThanAnswerTime(callSince_.load()) &&
         !longerThanAnswerTime(stuckSince_.load());
}

DeviceLink::State DeviceLink::resume() {
  State seen = State::kResting;
  if (state_.compare_exchange_strong(seen, State::kOpen)) return State::kOpen;
  if (seen == State::kClosed && state_.compare_exchange_strong(seen, State::kOpening)) {
    wakeDevice();
    return State::kOpening;
  }
  return seen;
}

void DeviceLink::rest() {
  State open = State::kOpen;
  if (state_.compare_exchange_strong(open, State::kResting)) wakeDevice();
}

void DeviceLink::giveUp() {
  givenUp_.store(true);
  wakeDevice();
}

void DeviceLink::requestStop() {
  stopRequested_.store(true);
  wakeDevice();
}

bool DeviceLink::awaitFinish(std::chrono::milliseconds bound) {
  std::unique_lock lock(finishMutex_);
  return finishedChange_.wait_for(lock, bound, [this] { return finished_; });
}

void DeviceLink::wakeDevice() {
  wakeUps_.fetch_add(1);
  wakeUps_.notify_one();
}

}  // namespace tallimer
