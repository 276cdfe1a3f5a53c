#pragma once
// The player's settings: one set for the whole run, carried from call to call.

namespace tallimer {

enum class TuneMode { kForeground, kBackground };
enum class Articulation { kLegato, kNormal, kStaccato };

struct TuneSettings {
  TuneMode mode = TuneMode::kForeground;
  int tempo = 120;        // quarter notes a minute, 32 to 255
  int defaultLength = 4;  // 1 whole, 4 quarter, up to 64
  int octave = 4;         // 0 to 6
  Articulation articulation = Articulation::kNormal;

  friend bool operator==(const TuneSettings&, const TuneSettings&) = default;
};

}  // namespace tallimer
