/*
 * Carries tone entries through a byte ring and steps playback one tick at a time. tryPush writes
 * an entry's bytes and only then advances the write count, which makes it visible to tick. tick
 * counts down the current entry and, when that runs out, takes the next one or ends playback. No
 * push is accepted until obtainStorage has succeeded.
 */
#include "tune/tone_queue.h"

#include <new>

namespace tallimer {

bool ToneQueue::obtainStorage() {
  if (!ring_) ring_.reset(new (std::nothrow) std::byte[kRingBytes]);
  return ring_ != nullptr;
}

void ToneQueue::releaseStorage() {
  ring_.reset();
}

void ToneQueue::clear() {
  readCount_.store(writeCount_.load());
  waitingNotes_.store(0);
  ticksLeft_.store(0);
  playing_.store(false);
}

bool ToneQueue::tryPush(const ToneEntry& entry) {
  // With 187 bytes in use the 5 new ones fill the ring exactly; one more would overwrite an unread
  // entry.
  if (!ring_ || bytesInUse() > kMostBytesBeforeRefusal) return false;
  const std::uint64_t start = writeCount_.load();
  // Each byte is placed separately because 192 is no multiple of 5: an entry starting at count 190
  // occupies places 190, 191, 0, 1 and 2.
  at(start) = static_cast<std::byte>(entry.kind);
  at(start + 1) = static_cast<std::byte>(entry.duration & 0xFF);
  at(start + 2) = static_cast<std::byte>(entry.duration >> 8);
  at(start + 3) = static_cast<std::byte>(entry.divisor & 0xFF);
  at(start + 4) = static_cast<std::byte>(entry.divisor >> 8);
  // Counted before it is published, so the consumer never counts it down first.
  if (entry.kind == ToneKind::kSound) waitingNotes_.fetch_add(1);
  writeCount_.store(start + kEntryBytes);
  return true;
}

bool ToneQueue::beginPlayback() {
  return !playing_.exchange(true);
}

ToneEntry ToneQueue::take() {
  const std::uint64_t start = readCount_.load();
  const auto byteAt = [&](std::uint64_t offset) {
    return static_cast<std::uint16_t>(at(start + offset));
  };
  ToneEntry entry;
  entry.kind = static_cast<ToneKind>(byteAt(0));
  entry.duration = static_cast<std::uint16_t>(byteAt(1) | byteAt(2) << 8);
  entry.divisor = static_cast<std::uint16_t>(byteAt(3) | byteAt(4) << 8);
  // Advanced only after the bytes are copied out, since this frees their room for the producer.
  readCount_.store(start + kEntryBytes);
  return entry;
}

TickOutcome ToneQueue::tick() {
  // An entry of duration 3 leaves 2, then 1, and on the third tick reaches 0 and falls through to
  // the next entry. A duration of 0 still holds for one tick.
  int left = ticksLeft_.load();
  if (left != 0) {
    ticksLeft_.store(--left);
    if (left != 0) return {};
  }
  if (isEmpty()) {
    playing_.store(false);
    // An entry published just before playing was cleared would otherwise wait
    // for the next call: take playback back unless the producer restarted it.
    if (isEmpty() || playing_.exchange(true)) return {TickOutcome::Change::kEnded, 0};
  }
  const ToneEntry entry = take();
  if (entry.kind == ToneKind::kSound) waitingNotes_.fetch_sub(1);
  ticksLeft_.store(entry.duration);
  return {TickOutcome::Change::kNewDivisor, entry.divisor};
}

}  // namespace tallimer
