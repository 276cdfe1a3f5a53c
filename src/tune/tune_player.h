#pragma once
// TunePlayer: what the rest of the program sees of the tune player. The work
// is done by QueuedTunePlayer (queued_tune_player.h) over a playback clock;
// main gets the real one, a QueuedTunePlayer with its playback thread and
// sound device, from makeSystemTunePlayer (system_tune_player.h).

#include <string_view>

#include "system/bell.h"

namespace tallimer {

class TunePlayer : public TuneEnd {
 public:
  // Interprets a music text and queues its notes; in background mode returns at once.
  virtual void playTune(std::string_view musicText) = 0;
  // Program start: storage obtained, generator silent, queue empty, start settings.
  virtual void resetTunePlayer() = 0;
  // Every end: silence at once, queue discarded, storage released.
  virtual void stopTune() = 0;
  // From the start of playback until the last queued entry has run out.
  virtual bool isTunePlaying() const = 0;
  // waitForTuneEnd (from TuneEnd): until isTunePlaying turns false, or the bound.
  // True when stopTune had to leave a thread behind: inside the sound library
  // (a device that never answered), or the clock in the terminal's bell. The
  // process must then end without running destructors, which that thread may
  // still depend on.
  virtual bool leftSoundThreadRunning() const { return false; }
};

}  // namespace tallimer
