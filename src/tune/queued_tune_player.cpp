#include "tune/queued_tune_player.h"

#include "system/stop.h"
#include "tune/music_text.h"

namespace tallimer {

void QueuedTunePlayer::playTune(std::string_view musicText) {
  // The storage is normally there since the start; a call after the end gets it back.
  obtainStorage();
  bool queuedAny = false;
  interpretMusicText(musicText, settings_, [&](const ToneEntry& entry) {
    queueWhole(entry);
    queuedAny = true;
  });
  if (queuedAny) {
    clock_.tuneQueued();
    startPlayback();
  }
  if (settings_.mode == TuneMode::kForeground) {
    while (!nearlyDone()) clock_.waitForTicks();
  }
}

void QueuedTunePlayer::queueWhole(const ToneEntry& entry) {
  while (!queue_.tryPush(entry)) {
    // A full queue holds entries, so playing them is what frees room; when
    // playback already runs this changes nothing.
    startPlayback();
    clock_.waitForTicks();
  }
}

void QueuedTunePlayer::startPlayback() {
  if (queue_.beginPlayback()) clock_.startTicking();
}

void QueuedTunePlayer::waitForTuneEnd(std::chrono::milliseconds bound) {
  clock_.waitForPlaybackEnd(bound);
}

bool QueuedTunePlayer::nearlyDone() const {
  return queue_.waitingNotes() < 2 && queue_.ticksLeft() < 2;
}

void QueuedTunePlayer::resetTunePlayer() {
  if (!clock_.stop()) return;
  queue_.clear();
  obtainStorage();
  settings_ = TuneSettings{};
}

void QueuedTunePlayer::stopTune() {
  if (!clock_.stop()) return;
  queue_.clear();
  queue_.releaseStorage();
}

void QueuedTunePlayer::obtainStorage() {
  if (!queue_.obtainStorage()) stopWithError(kOutOfMemory);
}

}  // namespace tallimer
