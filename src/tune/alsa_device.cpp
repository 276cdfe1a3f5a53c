#include "tune/alsa_device.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>
#include <optional>

namespace tallimer {
namespace {

constexpr unsigned kSampleRate = 48000;
// Small, so that the first note sounds soon and a stop is heard at once.
constexpr unsigned kLatencyMicroseconds = 10000;

template <typename Function>
bool bind(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

// The entry points used, looked up in the library loaded at run time.
struct AlsaFunctions {
  decltype(snd_lib_error_set_handler)* setErrorHandler = nullptr;
  decltype(snd_pcm_open)* open = nullptr;
  decltype(snd_pcm_set_params)* setParams = nullptr;
  decltype(snd_pcm_get_params)* getParams = nullptr;
  decltype(snd_pcm_sw_params_malloc)* swParamsMalloc = nullptr;
  decltype(snd_pcm_sw_params_free)* swParamsFree = nullptr;
  decltype(snd_pcm_sw_params_current)* swParamsCurrent = nullptr;
  decltype(snd_pcm_sw_params_set_start_threshold)* setStartThreshold = nullptr;
  decltype(snd_pcm_sw_params)* swParams = nullptr;
  decltype(snd_pcm_writei)* writei = nullptr;
  decltype(snd_pcm_delay)* delay = nullptr;
  decltype(snd_pcm_prepare)* prepare = nullptr;
  decltype(snd_pcm_drop)* drop = nullptr;
  decltype(snd_pcm_close)* close = nullptr;

  bool load(void* library) {
    return bind(library, "snd_lib_error_set_handler", setErrorHandler) &&
           bind(library, "snd_pcm_open", open) && bind(library, "snd_pcm_set_params", setParams) &&
           bind(library, "snd_pcm_get_params", getParams) &&
           bind(library, "snd_pcm_sw_params_malloc", swParamsMalloc) &&
           bind(library, "snd_pcm_sw_params_free", swParamsFree) &&
           bind(library, "snd_pcm_sw_params_current", swParamsCurrent) &&
           bind(library, "snd_pcm_sw_params_set_start_threshold", setStartThreshold) &&
           bind(library, "snd_pcm_sw_params", swParams) &&
           bind(library, "snd_pcm_writei", writei) && bind(library, "snd_pcm_delay", delay) &&
           bind(library, "snd_pcm_prepare", prepare) && bind(library, "snd_pcm_drop", drop) &&
           bind(library, "snd_pcm_close", close);
  }
};

// ALSA writes its complaints to standard error by default, which would land
// in the middle of the screen.
void keepAlsaQuiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaDevice final : public SoundDevice {
 public:
  AlsaDevice(const AlsaFunctions& alsa, snd_pcm_t* pcm, std::size_t bufferFrames)
      : alsa_(alsa), pcm_(pcm), bufferFrames_(bufferFrames) {}
  ~AlsaDevice() override { alsa_.close(pcm_); }

  unsigned sampleRate() const override { return kSampleRate; }
  std::size_t bufferFrames() const override { return bufferFrames_; }

  std::optional<std::size_t> write(std::span<const std::int16_t> frames) override {
    for (int recoveries = 0;; ++recoveries) {
      const snd_pcm_sframes_t written = alsa_.writei(pcm_, frames.data(), frames.size());
      if (written >= 0) return static_cast<std::size_t>(written);
      if (written == -EAGAIN) return 0;
      // An underrun (the last tune ran dry and the device played out) or a
      // suspend: prepare and go on; anything else, or again and again, is a
      // device that has failed.
      const bool recoverable = written == -EPIPE || written == -ESTRPIPE || written == -EINTR;
      if (!recoverable || recoveries >= 2) return std::nullopt;
      if (written != -EINTR && alsa_.prepare(pcm_) < 0) return std::nullopt;
    }
  }

  std::size_t delayFrames() override {
    snd_pcm_sframes_t frames = 0;
    if (alsa_.delay(pcm_, &frames) < 0 || frames < 0) return 0;
    return static_cast<std::size_t>(frames);
  }

  void drop() override { alsa_.drop(pcm_); }

 private:
  AlsaFunctions alsa_;
  snd_pcm_t* pcm_;
  std::size_t bufferFrames_;
};

// Start as soon as the first frames arrive rather than when the buffer is full.
void startAtOnce(const AlsaFunctions& alsa, snd_pcm_t* pcm) {
  snd_pcm_sw_params_t* params = nullptr;
  if (alsa.swParamsMalloc(&params) < 0) return;
  if (alsa.swParamsCurrent(pcm, params) == 0 && alsa.setStartThreshold(pcm, params, 1) == 0) {
    alsa.swParams(pcm, params);
  }
  alsa.swParamsFree(params);
}

// Never unloaded: the library and its plugins may keep state for the rest of
// the process, and the process ends soon after the tune player stops.
std::optional<AlsaFunctions> loadAlsa() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  AlsaFunctions alsa;
  if (!alsa.load(library)) return std::nullopt;
  alsa.setErrorHandler(keepAlsaQuiet);
  return alsa;
}

}  // namespace

std::unique_ptr<SoundDevice> openAlsaDevice() {
  const std::optional<AlsaFunctions> alsa = loadAlsa();
  if (!alsa) return nullptr;
  snd_pcm_t* pcm = nullptr;
  // Non-blocking: a full buffer is an answer (-EAGAIN), never a wait.
  if (alsa->open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (alsa->setParams(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                      kLatencyMicroseconds) < 0) {
    alsa->close(pcm);
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (alsa->getParams(pcm, &bufferFrames, &periodFrames) < 0) bufferFrames = 0;
  startAtOnce(*alsa, pcm);
  return std::make_unique<AlsaDevice>(*alsa, pcm, bufferFrames);
}

}  // namespace tallimer
