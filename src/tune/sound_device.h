#pragma once
// Where the samples go: mono signed 16-bit frames at the device's rate. Every
// call is made on the device's own thread (device_link.h), and any of them may
// take as long as the device or its server does. A sound failure is never an
// error of the program, so nothing here reports one beyond "it failed".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tallimer {

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;  // closes the device
  virtual unsigned sampleRate() const = 0;
  // How many frames the device holds; writing keeps at most this far ahead
  // of real time.
  virtual std::size_t bufferFrames() const = 0;
  // Hands over what the device takes now without waiting for room: the count
  // taken, 0 while its buffer is full, or nothing once the device has failed.
  virtual std::optional<std::size_t> write(std::span<const std::int16_t> frames) = 0;
  // Frames handed over that the device has not played yet.
  virtual std::size_t delayFrames() = 0;
  // Throws away what is buffered, so the sound stops at once.
  virtual void drop() = 0;
};

}  // namespace tallimer
