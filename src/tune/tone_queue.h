#pragma once
// The queue of tone entries between the caller and the playback clock, and the
// tick routine that takes them out. One producer (the caller of playTune) and
// one consumer (the playback clock): the indexes are atomic, so an entry is
// published whole and neither side ever waits on a lock held by the other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tallimer {

enum class ToneKind : std::uint8_t { kGap = 0, kSound = 1 };

struct ToneEntry {
  ToneKind kind = ToneKind::kSound;
  std::uint16_t duration = 0;  // in ticks of the playback clock
  std::uint16_t divisor = 0;   // the generator sounds 1,193,180 Hz / divisor

  friend bool operator==(const ToneEntry&, const ToneEntry&) = default;
};

// What one tick did to the generator.
struct TickOutcome {
  enum class Change { kNone, kNewDivisor, kEnded };
  Change change = Change::kNone;
  std::uint16_t divisor = 0;  // with kNewDivisor
};

class ToneQueue {
 public:
  static constexpr std::size_t kRingBytes = 192;
  static constexpr std::size_t kEntryBytes = 5;
  // An entry is refused while more bytes than this are in use.
  static constexpr std::size_t kMostBytesBeforeRefusal = 187;

  // The ring's storage, obtained once at start; false when memory is short.
  bool obtainStorage();
  void releaseStorage();
  // Empties the queue and its counters; only while no playback runs.
  void clear();

  // Producer side.
  bool tryPush(const ToneEntry& entry);
  // Marks playback as started; true when this call started it.
  bool beginPlayback();

  // Consumer side: one step of the playback clock.
  TickOutcome tick();

  bool isPlaying() const { return playing_.load(); }
  int waitingNotes() const { return waitingNotes_.load(); }
  int ticksLeft() const { return ticksLeft_.load(); }
  std::size_t bytesInUse() const { return writeCount_.load() - readCount_.load(); }

 private:
  bool isEmpty() const { return bytesInUse() == 0; }
  std::byte& at(std::uint64_t count) { return ring_[count % kRingBytes]; }
  ToneEntry take();

  std::unique_ptr<std::byte[]> ring_;
  // Bytes ever written and read; a byte's place is its count modulo the ring
  // size. That size is no power of two, so a count that wrapped would move the
  // places; 64-bit counts do not wrap within any run.
  std::atomic<std::uint64_t> writeCount_{0};
  std::atomic<std::uint64_t> readCount_{0};
  std::atomic<int> waitingNotes_{0};
  std::atomic<int> ticksLeft_{0};
  std::atomic<bool> playing_{false};
};

}  // namespace tallimer
