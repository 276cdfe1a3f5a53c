#pragma once
// The tune player of a real run: the queue, the playback thread with the
// default sound device, and the terminal bell for when there is no device.

#include <memory>

#include "system/bell.h"
#include "tune/tune_player.h"

namespace tallimer {

std::unique_ptr<TunePlayer> makeSystemTunePlayer(Bell& terminalBell);

}  // namespace tallimer
