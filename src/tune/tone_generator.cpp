#include "tune/tone_generator.h"

#include <cmath>

#include "tune/music_text.h"
#include "tune/tick_timing.h"

namespace tallimer {
namespace {

// The PolyBLEP correction for a unit step at phase 0: smooths the two
// samples around each edge.
double polyBlep(double phase, double step) {
  if (phase < step) {
    const double x = phase / step;
    return x + x - x * x - 1.0;
  }
  if (phase > 1.0 - step) {
    const double x = (phase - 1.0) / step;
    return x * x + x + x + 1.0;
  }
  return 0.0;
}

}  // namespace

void ToneGenerator::setDivisor(std::uint16_t divisor) {
  const double hz = divisor == 0 ? 0.0 : static_cast<double>(kTimerInputHz) / divisor;
  if (divisor == kSilentDivisor || hz <= 0.0 || hz >= sampleRate_ / 2) {
    silence();
    return;
  }
  cyclesPerFrame_ = hz / sampleRate_;
}

void ToneGenerator::render(std::span<std::int16_t> frames) {
  const double step = cyclesPerFrame_;
  for (auto& frame : frames) {
    if (step == 0) {
      frame = 0;
      continue;
    }
    double value = phase_ < 0.5 ? 1.0 : -1.0;
    value += polyBlep(phase_, step);
    value -= polyBlep(std::fmod(phase_ + 0.5, 1.0), step);
    frame = static_cast<std::int16_t>(std::lround(value * kAmplitude));
    phase_ += step;
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

}  // namespace tallimer
