#pragma once
// Where the samples go: mono signed 16-bit frames at the device's rate. A
// sound failure is never an error of the program, so nothing here reports one.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tallimer {

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;  // closes the device
  virtual unsigned sampleRate() const = 0;
  // How many frames the device holds; writing keeps at most this far ahead
  // of real time.
  virtual std::size_t bufferFrames() const = 0;
  // Hands frames over; may block while the device's buffer is full.
  virtual void write(std::span<const std::int16_t> frames) = 0;
  // Throws away what is buffered, so the sound stops at once.
  virtual void drop() = 0;
};

// No sound at all: the clock still runs in real time behind it.
class NullSoundDevice final : public SoundDevice {
 public:
  unsigned sampleRate() const override { return 48000; }
  std::size_t bufferFrames() const override { return 0; }
  void write(std::span<const std::int16_t>) override {}
  void drop() override {}
};

}  // namespace tallimer
