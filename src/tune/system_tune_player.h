#pragma once
// The tune player of a real run: the queue, the playback thread with the
// default sound device, and the terminal bell for when there is no device.

#include <functional>
#include <memory>

#include "tune/tune_player.h"

namespace tallimer {

std::unique_ptr<TunePlayer> makeSystemTunePlayer(std::function<void()> ringTerminalBell);

}  // namespace tallimer
