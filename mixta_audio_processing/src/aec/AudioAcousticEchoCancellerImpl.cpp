/*
 * Queues the far-end and near-end bytes of mono 16-bit audio separately. Each PopData then takes
 * one frame from each queue, converts both to float, and buffers the far frame in the WebRTC echo
 * canceller as its reference before processing the near frame against it. The result is written
 * back as 16-bit samples into the caller's buffer. Init must succeed before a frame can be popped,
 * but pushes are accepted at any time. Init rebuilds the module and the per-frame buffers whenever
 * the requested format changes.
 */
#include "aec/AudioAcousticEchoCancellerImpl.h"

#include <algorithm>
#include <cstring>

#include "common/ProcessingLog.h"
#include "common/SampleMath.h"
#include "common/VoiceFormat.h"
#include "common/WebRtcLegacy.h"

namespace {

constexpr const char* kFile = "src\\aec\\AudioAcousticEchoCancellerImpl";
constexpr std::size_t kQueueBytes = 4096;

}  // namespace

AudioAcousticEchoCancellerImpl::AudioAcousticEchoCancellerImpl()
    : far_(kQueueBytes), near_(kQueueBytes) {}

AudioAcousticEchoCancellerImpl::~AudioAcousticEchoCancellerImpl() { FreeModule(); }

// The pointer is cleared here, so a second call, such as the destructor running after a failed
// Init, frees nothing twice.
void AudioAcousticEchoCancellerImpl::FreeModule() {
  if (aec_ != nullptr) WebRtcAec_Free(aec_);
  aec_ = nullptr;
}

// The existing module is kept only when the request is mono 16-bit at the rate of the last
// successful Init; for example, a second Init(1, 16000, 16) returns the frame size without
// rebuilding anything. In any other case the old module is freed first, so a refused format leaves
// no module, and PopData fails until a later Init succeeds.
int AudioAcousticEchoCancellerImpl::Init(int channels, int sampleRate, int bitsPerSample) {
  if (aec_ != nullptr && channels == 1 && bitsPerSample == 16 && sampleRate == sampleRate_) {
    return static_cast<int>(FrameBytes());
  }
  FreeModule();
  if (!mixta_ap::VoiceFormatAccepted(kFile, "AudioAcousticEchoCancellerImpl::Init", "aec", channels, sampleRate,
                                     bitsPerSample)) {
    return 0;
  }
  aec_ = WebRtcAec_Create();
  if (aec_ == nullptr) {
    AP_LOG(kFile, "AudioAcousticEchoCancellerImpl::Init", 1) << "aec WebRtcAec_Create faild";
    return 0;
  }
  if (WebRtcAec_Init(aec_, sampleRate, sampleRate) != 0) {
    AP_LOG(kFile, "AudioAcousticEchoCancellerImpl::Init", 1) << "aec WebRtcAec_Init faild";
    FreeModule();
    return 0;
  }
  MixtaAecConfig config;
  config.nlpMode = kMixtaAecNlpConservative;
  config.skewMode = 0;
  config.metricsMode = 0;
  config.delay_logging = 0;
  WebRtcAec_set_config(aec_, config);

  // The rate is stored only after the module has been set up, so the reuse check above compares
  // against a working configuration.
  sampleRate_ = sampleRate;
  frameSamples_ = mixta_ap::VoiceFrameSamples(sampleRate);
  farBytes_.assign(FrameBytes(), 0);
  nearBytes_.assign(FrameBytes(), 0);
  farFloat_.assign(static_cast<std::size_t>(frameSamples_), 0.0f);
  nearFloat_.assign(static_cast<std::size_t>(frameSamples_), 0.0f);
  outFloat_.assign(static_cast<std::size_t>(frameSamples_), 0.0f);
  return static_cast<int>(FrameBytes());
}

void AudioAcousticEchoCancellerImpl::PushFarData(const unsigned char* data, unsigned int bytes) {
  far_.Append(data, bytes);
}

void AudioAcousticEchoCancellerImpl::PushNearData(const unsigned char* data, unsigned int bytes) {
  near_.Append(data, bytes);
}

bool AudioAcousticEchoCancellerImpl::DoAcousticEchoCanceller(unsigned int delayMs,
                                                             unsigned char** out,
                                                             unsigned int bytes) {
  // The caller must pass a non-null buffer that holds at least one frame, and bytes must equal the
  // frame size.
  if (aec_ == nullptr || bytes != FrameBytes() || out == nullptr || *out == nullptr) return false;
  // Both frames or neither: a far-end frame taken without its near-end
  // partner would put the two ends out of step for good.
  if (far_.size() < bytes || near_.size() < bytes) return false;
  // Pushed bytes stay queued until both queues hold a full frame, so pushes of any size add up
  // across calls.
  far_.Take(farBytes_.data(), bytes);
  near_.Take(nearBytes_.data(), bytes);

  // Each sample is two bytes at offset i*2. Its value is converted to float without scaling, so
  // the float keeps the 16-bit range.
  for (int i = 0; i < frameSamples_; ++i) {
    farFloat_[static_cast<std::size_t>(i)] =
        static_cast<float>(mixta_ap::ReadSample(farBytes_.data() + i * 2));
    nearFloat_[static_cast<std::size_t>(i)] =
        static_cast<float>(mixta_ap::ReadSample(nearBytes_.data() + i * 2));
  }
  // The far frame is buffered before the near frame is processed, so the reference covers the same
  // frame. If this call fails, both frames have already been taken out of their queues.
  if (WebRtcAec_BufferFarend(aec_, farFloat_.data(), static_cast<std::size_t>(frameSamples_)) !=
      0) {
    AP_LOG(kFile, "AudioAcousticEchoCancellerImpl::DoAcousticEchoCanceller", 1)
        << "WebRtcAec_BufferFarend faild";
    return false;
  }
  const float* nearBands[1] = {nearFloat_.data()};
  float* outBands[1] = {outFloat_.data()};
  // The delay is clamped to the int16 range, so for example 40000 ms is passed on as 32767.
  const auto delay = static_cast<std::int16_t>(std::min<unsigned int>(delayMs, 32767u));
  if (WebRtcAec_Process(aec_, nearBands, 1, outBands, static_cast<std::size_t>(frameSamples_),
                        delay, 0) != 0) {
    AP_LOG(kFile, "AudioAcousticEchoCancellerImpl::DoAcousticEchoCanceller", 1)
        << "WebRtcAec_Process faild";
    return false;
  }
  unsigned char* target = *out;
  for (int i = 0; i < frameSamples_; ++i) {
    mixta_ap::WriteSample(target + i * 2,
                          mixta_ap::FloatToSample(outFloat_[static_cast<std::size_t>(i)]));
  }
  return true;
}
