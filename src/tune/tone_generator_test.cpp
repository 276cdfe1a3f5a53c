/*
 * Renders tones into memory at 48,000 frames a second and checks the samples, so no sound device
 * is needed. Pitch is measured from zero crossings, silence by looking for zeros, and level and
 * edge smoothing by comparing samples with the nominal amplitude. The last test checks the
 * conversion from ticks to frames on its own.
 */
#include "tune/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tune/tick_timing.h"

namespace tallimer {
namespace {

constexpr unsigned kRate = 48000;

std::vector<std::int16_t> render(ToneGenerator& generator, std::size_t frames) {
  std::vector<std::int16_t> samples(frames);
  generator.render(samples);
  return samples;
}

// Frequency from the first and last upward zero crossings, interpolated.
double measuredHz(const std::vector<std::int16_t>& samples) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double a = samples[i - 1], b = samples[i];
      // Straight-line estimate of where the wave meets zero between two samples: -100 at index 10
      // and 300 at index 11 give 10.25. b - a cannot be zero, as a is negative and b is not.
      crossings.push_back(static_cast<double>(i - 1) + (-a) / (b - a));
    }
  }
  if (crossings.size() < 2) return 0;
  // n crossings enclose n - 1 whole cycles.
  return (crossings.size() - 1) * kRate / (crossings.back() - crossings.front());
}

TEST(ToneGenerator, SoundsTheTimerInputDividedByTheDivisor) {
  for (const std::uint16_t divisor : {452, 403, 1139, 4554, 18356, 150}) {
    ToneGenerator generator(kRate);
    generator.setDivisor(divisor);
    const double expected = 1193180.0 / divisor;
    EXPECT_NEAR(measuredHz(render(generator, kRate)), expected, expected * 1e-5) << divisor;
  }
}

TEST(ToneGenerator, SilentDivisorAndSilenceGiveZeros) {
  ToneGenerator generator(kRate);
  generator.setDivisor(452);
  render(generator, 100);
  // 1,193,180 / 18 is about 66,288 Hz, far above half the sample rate, so this divisor must give
  // zeros.
  generator.setDivisor(18);
  const auto rest = render(generator, 500);
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::int16_t s) { return s == 0; }));
  generator.setDivisor(403);
  generator.silence();
  const auto silent = render(generator, 500);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(ToneGenerator, StaysAtAModerateLevelWithBandLimitedEdges) {
  ToneGenerator generator(kRate);
  generator.setDivisor(452);
  const auto samples = render(generator, 4800);
  int peak = 0;
  int edgeSamples = 0;
  for (std::int16_t s : samples) {
    peak = std::max(peak, std::abs(static_cast<int>(s)));
    // A naive square has only the two levels; the smoothed edges add others.
    if (std::abs(std::abs(static_cast<int>(s)) - static_cast<int>(ToneGenerator::kAmplitude)) > 2)
      ++edgeSamples;
  }
  // The amplitude is 8191.75, which truncates to 8191 while the samples round to 8192, hence the
  // 1.
  EXPECT_LE(peak, static_cast<int>(ToneGenerator::kAmplitude) + 1);
  EXPECT_GT(peak, static_cast<int>(ToneGenerator::kAmplitude * 0.9));
  // The integer arithmetic gives 527 edges in 4800 frames of a 2639 Hz tone, halved to 263, so at
  // least one smoothed sample for about every second edge is enough to pass.
  EXPECT_GT(edgeSamples, 4800 * 2 * 2639 / 48000 / 2);
}

TEST(TickTiming, FramesFollowTheTickWithoutDrift) {
  EXPECT_EQ(framesBeforeTick(0, kRate), 0u);
  EXPECT_EQ(framesBeforeTick(30, kRate), 2471u);  // 51.49 ms
  EXPECT_EQ(framesBeforeTick(60, kRate), 4943u);  // not 2 x 2471
  // 1,193,180 ticks are exactly 2048 s.
  EXPECT_EQ(framesBeforeTick(1193180, kRate), 2048u * kRate);
  EXPECT_EQ(framesBeforeTick(1193180, 44100), 2048u * 44100);
  // A tick is about 82.39 frames at this rate, so it spans 82 or 83.
  EXPECT_EQ(mostFramesInTick(kRate), 83u);
}

}  // namespace
}  // namespace tallimer
