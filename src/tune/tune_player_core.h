#pragma once
// The tune player over a tone queue and a playback clock: reads the music
// text, queues its entries, starts playback and waits where the mode asks.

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

  const TuneSettings& settings() const { return settings_; }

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
