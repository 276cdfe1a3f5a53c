#pragma once
// The default ALSA device, reached through libasound.so.2 loaded at run time,
// so that a run without a tune never maps it and a machine without it still runs.

#include <memory>

#include "tune/sound_device.h"

namespace tallimer {

// Null when the library is missing or no device opens.
std::unique_ptr<SoundDevice> openAlsaDevice();

}  // namespace tallimer
