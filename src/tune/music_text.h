#pragma once
// The music text: one letter per command, some followed by a number. Reading
// it changes the settings and produces tone entries; it knows nothing of the
// queue or of time.

#include <functional>
#include <string_view>

#include "tune/tone_queue.h"
#include "tune/tune_settings.h"

namespace tallimer {

// The divisor of rests and gaps: far above hearing, so they sound as silence.
inline constexpr std::uint16_t kSilentDivisor = 18;

using EntrySink = std::function<void(const ToneEntry&)>;

// Reads `text` left to right, changing `settings` as it goes and handing every
// entry to `sink` in order. An error in the text stops the run with
// "Illegal function call"; what was handed over before it stays handed over.
void interpretMusicText(std::string_view text, TuneSettings& settings, const EntrySink& sink);

}  // namespace tallimer
