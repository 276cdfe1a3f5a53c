#pragma once
// What the player needs of the playback side: a clock that runs the queue's
// tick routine once it is started, and ways for the caller to wait on it.

#include <chrono>

namespace tallimer {

class PlaybackClock {
 public:
  virtual ~PlaybackClock() = default;
  // Playback has just started (the queue's playing flag is set); the first
  // tick comes at once.
  virtual void startTicking() = 0;
  // A call of playTune has queued a tune; called before it starts playback.
  // A clock that cannot sound the tune says so once for each.
  virtual void tuneQueued() {}
  // One short step of the caller's wait while it polls the queue's counters.
  virtual void waitForTicks() = 0;
  // Returns once the queue's playback has ended, or after `bound`.
  virtual void waitForPlaybackEnd(std::chrono::milliseconds bound) = 0;
  // Stops the ticks and silences the generator at once; the queue is then
  // touched by no one but the caller. False when the clock could not be
  // stopped in time and may still touch the queue: the caller then leaves
  // the queue as it is, and the process ends.
  virtual bool stop() = 0;
};

}  // namespace tallimer
