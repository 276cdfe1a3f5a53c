// Measures the alert as the program plays it: the time from playTune to the
// first frames handed to the sound device, and the pitch and length of each
// note in what was handed over. By default ALSA's default device is pointed at
// its file plugin over the null device (through a configuration file in a
// temporary directory); --system-device keeps ALSA's own configuration.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "reminder/payment_prompt.h"
#include "tune/alsa_device.h"
#include "tune/music_text.h"
#include "tune/playback_thread.h"
#include "tune/queued_tune_player.h"
#include "tune/tick_timing.h"

namespace {

using namespace tallimer;
using SteadyClock = std::chrono::steady_clock;

constexpr double kTimerHz = 1193180.0;

// The alert as the tune layer reads kAlertTune from the start settings: the
// notes, their ticks and the gaps that the capture is held against.
std::vector<ToneEntry> alertEntries() {
  std::vector<ToneEntry> entries;
  TuneSettings settings;
  interpretMusicText(kAlertTune, settings,
                     [&](const ToneEntry& entry) { entries.push_back(entry); });
  return entries;
}

// What was handed to the device and when the first frames went.
struct HandOver {
  std::mutex mutex;
  std::vector<std::int16_t> frames;
  SteadyClock::time_point first{};
  unsigned sampleRate = 0;
};

class TimedDevice final : public SoundDevice {
 public:
  TimedDevice(std::unique_ptr<SoundDevice> inner, HandOver& log)
      : inner_(std::move(inner)), log_(log) {}
  unsigned sampleRate() const override { return inner_->sampleRate(); }
  std::size_t bufferFrames() const override { return inner_->bufferFrames(); }
  std::optional<std::size_t> write(std::span<const std::int16_t> frames) override {
    const std::optional<std::size_t> taken = inner_->write(frames);
    if (taken && *taken > 0) {
      std::lock_guard lock(log_.mutex);
      if (log_.frames.empty()) log_.first = SteadyClock::now();
      log_.frames.insert(log_.frames.end(), frames.begin(), frames.begin() + *taken);
    }
    return taken;
  }
  std::size_t delayFrames() override { return inner_->delayFrames(); }
  void drop() override { inner_->drop(); }

 private:
  std::unique_ptr<SoundDevice> inner_;
  HandOver& log_;
};

// A directory of its own for the file plugin's capture, removed at the end.
class CaptureDirectory {
 public:
  CaptureDirectory() {
    char pattern[] = "/tmp/tallimer-tune-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~CaptureDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  CaptureDirectory(const CaptureDirectory&) = delete;
  CaptureDirectory& operator=(const CaptureDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points ALSA's default device at a file plugin over the null device; gives
// the path of the capture.
std::string captureConfiguration(const std::string& directory) {
  const std::string capture = directory + "/capture.raw";
  const std::string config = directory + "/asound.conf";
  std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << capture << "\"\n  format \"raw\"\n}\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  return capture;
}

std::vector<std::int16_t> readCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> frames(bytes.size() / 2);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return frames;
}

double milliseconds(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void reportLatency(std::vector<double> latencies) {
  const double cold = latencies.front();
  std::sort(latencies.begin(), latencies.end());
  std::printf("playTune to first frames handed over, %zu runs (device opened in each):\n",
              latencies.size());
  std::printf("  first run (library loaded) %.3f ms, median %.3f ms, worst %.3f ms; goal < 20 ms\n",
              cold, latencies[latencies.size() / 2], latencies.back());
}

void reportNotes(const std::vector<std::int16_t>& frames, unsigned rate) {
  const auto notes = bench::notesOf(frames, rate);
  std::vector<ToneEntry> sounds;
  std::uint64_t ticks = 0;
  for (const ToneEntry& entry : alertEntries()) {
    ticks += entry.duration;
    if (entry.kind == ToneKind::kSound) sounds.push_back(entry);
  }
  std::printf(
      "%zu notes at %u Hz sampling, %zu in the alert (goal: pitch within 0.01%%, lengths to "
      "the sample):\n",
      notes.size(), rate, sounds.size());
  std::printf("  note  want Hz    got Hz     error %%    want frames  got frames  error frames\n");
  for (std::size_t i = 0; i < notes.size() && i < sounds.size(); ++i) {
    const double want = kTimerHz / sounds[i].divisor;
    const double idealFrames = sounds[i].duration * 2048.0 / kTimerHz * rate;
    const double length = notes[i].endFrame - notes[i].startFrame;
    std::printf("  %4zu  %9.3f  %9.3f  %+8.5f  %11.3f  %10.3f  %+12.3f\n", i + 1, want, notes[i].hz,
                100.0 * (notes[i].hz - want) / want, idealFrames, length, length - idealFrames);
  }
  const auto handed = framesBeforeTick(ticks, rate);
  std::printf("  frames handed over %zu, for %llu ticks %llu\n", frames.size(),
              static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(handed));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  bool systemDevice = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--system-device") systemDevice = true;
    if (argument == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  std::optional<CaptureDirectory> captureDirectory;
  if (!systemDevice) captureDirectory.emplace();
  const std::string capture = captureDirectory && !captureDirectory->path().empty()
                                  ? captureConfiguration(captureDirectory->path())
                                  : std::string();

  HandOver log;
  bool opened = true;
  // The bench sounds through a device or not at all: no bell.
  struct Silent final : Bell {
    void ringBell() override {}
  } noBell;
  ToneQueue queue;
  PlaybackThread thread(
      queue,
      [&]() -> std::unique_ptr<SoundDevice> {
        auto device = openAlsaDevice();
        opened = device != nullptr;
        if (!device) return nullptr;
        log.sampleRate = device->sampleRate();
        return std::make_unique<TimedDevice>(std::move(device), log);
      },
      noBell);
  QueuedTunePlayer player(queue, thread);

  std::vector<double> latencies;
  for (int run = 0; run < runs && opened; ++run) {
    player.resetTunePlayer();
    {
      std::lock_guard lock(log.mutex);
      log.frames.clear();
      log.frames.reserve(48000);
    }
    const auto start = SteadyClock::now();
    player.playTune(kAlertTune);
    while (player.isTunePlaying()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    player.stopTune();
    std::lock_guard lock(log.mutex);
    latencies.push_back(milliseconds(log.first - start));
  }
  if (!opened) {
    std::fprintf(stderr, "tune_bench: no sound device could be opened\n");
    return 1;
  }
  reportLatency(latencies);
  reportNotes(log.frames, log.sampleRate);
  if (!capture.empty()) {
    const bool same = readCapture(capture) == log.frames;
    std::printf("  file plugin capture %s the frames handed over\n",
                same ? "equals" : "DIFFERS FROM");
  }
  return 0;
}
