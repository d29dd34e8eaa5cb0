/*
 * Applies fixed digital gain with a limiter to mono 16-bit voice frames through the legacy WebRTC
 * gain module. PushData queues raw bytes in a ByteFifo. DoAutoGainControl takes exactly one frame
 * from the front, runs it through the module into out_ and copies it to the caller's buffer. Init
 * must succeed before any frame is processed, and its return value is the frame size in bytes that
 * callers must request.
 */
#include "agc/AudioAutoGainControlImpl.h"

#include <cstring>

#include "common/ProcessingLog.h"
#include "common/VoiceFormat.h"
#include "common/WebRtcLegacy.h"

namespace {

constexpr const char* kFile = "src\\agc\\AudioAutoGainControlImpl";
// Only the starting capacity of the input queue; the ByteFifo grows past it when needed.
constexpr std::size_t kQueueBytes = 4096;
constexpr std::int16_t kTargetLevelDbov = 0;
constexpr std::int16_t kCompressionGainDb = 50;

}  // namespace

AudioAutoGainControlImpl::AudioAutoGainControlImpl() : input_(kQueueBytes) {}

AudioAutoGainControlImpl::~AudioAutoGainControlImpl() { FreeModule(); }

void AudioAutoGainControlImpl::FreeModule() {
  if (agc_ != nullptr) WebRtcAgc_Free(agc_);
  agc_ = nullptr;
}

int AudioAutoGainControlImpl::Init(int channels, int sampleRate, int bitsPerSample) {
  // A repeated Init with the format already in use keeps the module and any queued input.
  // sampleRate_ is set only after a successful Init, so it always names a rate that was accepted.
  if (agc_ != nullptr && channels == 1 && bitsPerSample == 16 && sampleRate == sampleRate_) {
    return static_cast<int>(FrameBytes());
  }
  FreeModule();
  if (!mixta_ap::VoiceFormatAccepted(kFile, "AudioAutoGainControlImpl::Init", "agc", channels, sampleRate,
                                     bitsPerSample)) {
    return 0;
  }
  agc_ = WebRtcAgc_Create();
  if (agc_ == nullptr) {
    AP_LOG(kFile, "AudioAutoGainControlImpl::Init", 1) << "agc WebRtcAgc_Create faild";
    return 0;
  }
  if (WebRtcAgc_Init(agc_, 0, 255, kMixtaAgcModeFixedDigital,
                     static_cast<std::uint32_t>(sampleRate)) != 0) {
    AP_LOG(kFile, "AudioAutoGainControlImpl::Init", 1) << "WebRtcAgc_Init faild";
    FreeModule();
    return 0;
  }
  MixtaAgcConfig config;
  config.targetLevelDbfs = kTargetLevelDbov;
  config.compressionGaindB = kCompressionGainDb;
  config.limiterEnable = 1;
  if (WebRtcAgc_set_config(agc_, config) != 0) {
    AP_LOG(kFile, "AudioAutoGainControlImpl::Init", 1) << "WebRtcAgc_set_config faild";
    FreeModule();
    return 0;
  }
  sampleRate_ = sampleRate;
  // 80 samples at 8 kHz and 160 otherwise, e.g. 16000 Hz gives 160 samples, which is 320 bytes.
  frameSamples_ = mixta_ap::VoiceFrameSamples(sampleRate);
  in_.assign(static_cast<std::size_t>(frameSamples_), 0);
  out_.assign(static_cast<std::size_t>(frameSamples_), 0);
  return static_cast<int>(FrameBytes());
}

void AudioAutoGainControlImpl::PushData(const unsigned char* data, unsigned int bytes) {
  input_.Append(data, bytes);
}

// Fails without consuming input when there is no module, when the request is not exactly one
// frame, when out or *out is null, or when less than a frame is queued.
bool AudioAutoGainControlImpl::DoAutoGainControl(unsigned char** out, unsigned int bytes) {
  if (agc_ == nullptr || bytes != FrameBytes() || out == nullptr || *out == nullptr ||
      input_.size() < bytes) {
    return false;
  }
  input_.Take(reinterpret_cast<unsigned char*>(in_.data()), bytes);
  // The module takes an array of band pointers; a single band holding the whole frame is passed.
  const std::int16_t* inBands[1] = {in_.data()};
  std::int16_t* outBands[1] = {out_.data()};
  // micLevel and saturated only receive outputs from the module; nothing reads them afterwards.
  std::int32_t micLevel = 0;
  std::uint8_t saturated = 0;
  if (WebRtcAgc_Process(agc_, inBands, 1, static_cast<std::size_t>(frameSamples_), outBands, 0,
                        &micLevel, 0, &saturated) != 0) {
    AP_LOG(kFile, "AudioAutoGainControlImpl::DoAutoGainControl", 1) << "WebRtcAgc_Process faild";
    return false;
  }
  // Copied only on success, so the caller's buffer is left untouched when processing fails.
  std::memcpy(*out, out_.data(), bytes);
  return true;
}
