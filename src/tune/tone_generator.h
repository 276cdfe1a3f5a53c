#pragma once
// The square wave of 1,193,180 Hz / divisor, band-limited so that high notes
// do not alias into whistles. The phase runs on across divisor changes, so
// notes join without a click.

#include <cstdint>
#include <span>

namespace tallimer {

class ToneGenerator {
 public:
  // A moderate level: about a quarter of full scale.
  static constexpr double kAmplitude = 0.25 * 32767.0;

  explicit ToneGenerator(unsigned sampleRate) : sampleRate_(sampleRate) {}

  // The silent divisor, and any tone the sample rate cannot carry, is silence.
  void setDivisor(std::uint16_t divisor);
  void silence() { cyclesPerFrame_ = 0; }
  void render(std::span<std::int16_t> frames);

 private:
  double sampleRate_;
  double phase_ = 0;           // in cycles, 0 to 1
  double cyclesPerFrame_ = 0;  // 0 while silent
};

}  // namespace tallimer
