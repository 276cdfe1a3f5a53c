/*
 * Sign changes between neighbouring samples become fractional crossing positions, evenly spaced
 * crossings are grouped into runs, and each run that survives the length filter gives one note.
 * Runs hold indices into the crossings, and notes[i] comes from runs[i], so the three lists must
 * stay in step while notesOf places the boundaries.
 */
#include "capture_analysis.h"

#include <algorithm>
#include <cmath>

namespace tallimer::bench {
namespace {

std::vector<double> crossingsOf(const std::vector<std::int16_t>& frames) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double a = frames[i - 1];
    const double b = frames[i];
    // Zero counts as positive. The straight line between the samples is cut at zero: -300 then 100
    // gives 0.75 of a frame past i - 1. Differing signs keep a - b from being zero.
    if ((a < 0) != (b < 0)) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  return crossings;
}

// A stretch of crossings at one steady half period.
struct Run {
  std::size_t first = 0;  // index into the crossings
  std::size_t last = 0;
  std::size_t intervals() const { return last - first; }
};

std::vector<Run> steadyRuns(const std::vector<double>& crossings) {
  std::vector<Run> runs;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const double half = crossings[i] - crossings[i - 1];
    if (!runs.empty()) {
      Run& run = runs.back();
      const double runHalf =
          (crossings[run.last] - crossings[run.first]) / static_cast<double>(run.intervals());
      // Compared with the run's mean so far, not just its last interval, so jitter in one crossing
      // weighs less.
      if (run.last == i - 1 && std::abs(half - runHalf) < 0.02 * half) {
        run.last = i;
        continue;
      }
    }
    runs.push_back({i - 1, i});
  }
  // An interval that straddles a change of note stands alone.
  std::erase_if(runs, [](const Run& run) { return run.intervals() <= 3; });
  return runs;
}

// Least-squares slope of crossing time against crossing number: half a period.
double halfPeriodOf(const std::vector<double>& crossings, const Run& run) {
  const double n = static_cast<double>(run.intervals() + 1);
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  for (std::size_t i = run.first; i <= run.last; ++i) {
    const double x = static_cast<double>(i - run.first);
    sumX += x;
    sumY += crossings[i];
    sumXX += x * x;
    sumXY += x * crossings[i];
  }
  // The filter in steadyRuns leaves at least five crossings, so the divisor is not zero.
  return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

}  // namespace

std::vector<CapturedNote> notesOf(const std::vector<std::int16_t>& frames, double sampleRate) {
  const std::vector<double> crossings = crossingsOf(frames);
  const std::vector<Run> runs = steadyRuns(crossings);
  std::vector<CapturedNote> notes;
  for (const Run& run : runs) {
    notes.push_back({0, 0, sampleRate / (2 * halfPeriodOf(crossings, run))});
  }
  for (std::size_t i = 1; i < notes.size(); ++i) {
    // Half a cycle passes between the two crossings around the change.
    const double from = crossings[runs[i - 1].last];
    const double span = crossings[runs[i].first] - from;
    const double before = notes[i - 1].hz / sampleRate;
    const double after = notes[i].hz / sampleRate;
    // Solves into * before + (span - into) * after = 0.5. With 0.01 and 0.02 cycles per frame and
    // a span of 40, into is 30: 0.3 + 0.2 cycles.
    const double into = std::clamp((0.5 - span * after) / (before - after), 0.0, span);
    notes[i].startFrame = notes[i - 1].endFrame = from + into;
  }
  if (!notes.empty()) {
    const auto lastSound =
        std::find_if(frames.rbegin(), frames.rend(), [](std::int16_t f) { return f != 0; });
    // One past the last non-zero sample, so trailing silence is not counted.
    notes.back().endFrame = static_cast<double>(frames.rend() - lastSound);
  }
  return notes;
}

}  // namespace tallimer::bench
