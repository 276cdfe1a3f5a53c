#pragma once
// A tune player that records what it was asked to play.

#include <string>
#include <vector>

#include "call_log.h"
#include "tune/tune_player.h"

namespace tallimer {

class FakeTunePlayer final : public TunePlayer {
 public:
  void playTune(std::string_view musicText) override {
    played.emplace_back(musicText);
    if (log) log->add("play", played.back());
  }
  void resetTunePlayer() override {}
  void stopTune() override {}
  bool isTunePlaying() const override { return false; }
  void waitForTuneEnd(std::chrono::milliseconds) override {}

  std::vector<std::string> played;
  CallLog* log = nullptr;
};

}  // namespace tallimer
