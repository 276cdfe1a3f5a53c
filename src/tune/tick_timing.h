#pragma once
// The playback clock in samples: one tick is 2048 / 1,193,180 s. Frame counts
// are computed from the tick number, not added up per tick, so the fraction
// is carried and durations never drift.

#include <cstdint>

namespace tallimer {

inline constexpr std::uint64_t kTimerInputHz = 1193180;
inline constexpr std::uint64_t kTimerCountsPerTick = 2048;

// Frames that play before tick `tick` begins.
constexpr std::uint64_t framesBeforeTick(std::uint64_t tick, std::uint64_t sampleRate) {
  return tick * sampleRate * kTimerCountsPerTick / kTimerInputHz;
}

// The most frames that any one tick spans at this rate.
constexpr std::uint64_t mostFramesInTick(std::uint64_t sampleRate) {
  return sampleRate * kTimerCountsPerTick / kTimerInputHz + 1;
}

}  // namespace tallimer
