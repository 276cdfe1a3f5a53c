#include "tune/tone_generator.h"

#include <cmath>

#include "tune/music_text.h"
#include "tune/tick_timing.h"

namespace tallimer {
namespace {

// Rounds half away from zero, as lround does, without the maths library
// (which a quiet run would otherwise have to map). Exact: x - whole is.
std::int16_t roundToSample(double x) {
  const double whole = static_cast<double>(static_cast<long>(x));
  const double fraction = x - whole;
  if (fraction >= 0.5) return static_cast<std::int16_t>(whole + 1);
  if (fraction <= -0.5) return static_cast<std::int16_t>(whole - 1);
  return static_cast<std::int16_t>(whole);
}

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
    // The falling edge, half a cycle on (phase_ stays below 1, so one
    // subtraction wraps it, exactly).
    const double shifted = phase_ + 0.5;
    value -= polyBlep(shifted >= 1.0 ? shifted - 1.0 : shifted, step);
    frame = roundToSample(value * kAmplitude);
    phase_ += step;
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

}  // namespace tallimer
