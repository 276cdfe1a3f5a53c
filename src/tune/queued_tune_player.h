#pragma once
// QueuedTunePlayer: the TunePlayer (tune_player.h) over a tone queue and a
// playback clock. It reads the music text, queues its entries, starts
// playback and waits where the mode asks; a real run gives it the playback
// thread (system_tune_player.h), tests a clock they advance by hand.

#include "tune/playback_clock.h"
#include "tune/tone_queue.h"
#include "tune/tune_player.h"
#include "tune/tune_settings.h"

namespace tallimer {

class QueuedTunePlayer final : public TunePlayer {
 public:
  QueuedTunePlayer(ToneQueue& queue, PlaybackClock& clock) : queue_(queue), clock_(clock) {}

  void playTune(std::string_view musicText) override;
  void resetTunePlayer() override;
  void stopTune() override;
  bool isTunePlaying() const override { return queue_.isPlaying(); }
  void waitForTuneEnd(std::chrono::milliseconds bound) override;

 private:
  void obtainStorage();
  void queueWhole(const ToneEntry& entry);
  void startPlayback();
  bool nearlyDone() const;

  ToneQueue& queue_;
  PlaybackClock& clock_;
  TuneSettings settings_;
};

}  // namespace tallimer
