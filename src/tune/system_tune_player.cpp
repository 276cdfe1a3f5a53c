#include "tune/system_tune_player.h"

#include "tune/alsa_device.h"
#include "tune/playback_thread.h"
#include "tune/queued_tune_player.h"

namespace tallimer {
namespace {

// Owns the pieces in the order they must be built and torn down: the thread
// stops before the queue it reads goes.
class SystemTunePlayer final : public TunePlayer {
 public:
  explicit SystemTunePlayer(Bell& terminalBell)
      : thread_(queue_, openAlsaDevice, terminalBell), player_(queue_, thread_) {}

  void playTune(std::string_view musicText) override { player_.playTune(musicText); }
  void resetTunePlayer() override { player_.resetTunePlayer(); }
  void stopTune() override { player_.stopTune(); }
  bool isTunePlaying() const override { return player_.isTunePlaying(); }
  void waitForTuneEnd(std::chrono::milliseconds bound) override { player_.waitForTuneEnd(bound); }
  bool leftSoundThreadRunning() const override { return thread_.leftDeviceThreadRunning(); }

 private:
  ToneQueue queue_;
  PlaybackThread thread_;
  QueuedTunePlayer player_;
};

}  // namespace

std::unique_ptr<TunePlayer> makeSystemTunePlayer(Bell& terminalBell) {
  return std::make_unique<SystemTunePlayer>(terminalBell);
}

}  // namespace tallimer
