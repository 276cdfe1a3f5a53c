#pragma once
// Finds the notes of a square-wave capture from its zero crossings: every
// interval between crossings is half a period, and where the period changes
// the one mixed interval tells where, to a fraction of a frame, the note changed.

#include <cstdint>
#include <vector>

namespace tallimer::bench {

struct CapturedNote {
  double startFrame = 0;
  double endFrame = 0;
  double hz = 0;
};

std::vector<CapturedNote> notesOf(const std::vector<std::int16_t>& frames, double sampleRate);

}  // namespace tallimer::bench
