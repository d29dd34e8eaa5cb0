/*
 * Runs mono 16-bit audio through the WebRTC noise suppressor one frame at a time. PushData queues
 * bytes in a 4096-byte FIFO. Each PopData takes exactly one frame, converts it to floats, analyses
 * and processes it, then writes it back as 16-bit samples. Init must succeed first.
 */
#include "ns/AudioNoiseSuppressionImpl.h"

#include "common/ProcessingLog.h"
#include "common/SampleMath.h"
#include "common/VoiceFormat.h"
#include "common/WebRtcLegacy.h"

namespace {

constexpr const char* kFile = "src\\ns\\AudioNoiseSuppressionImpl";
constexpr std::size_t kQueueBytes = 4096;

}  // namespace

AudioNoiseSuppressionImpl::AudioNoiseSuppressionImpl() : input_(kQueueBytes) {}

AudioNoiseSuppressionImpl::~AudioNoiseSuppressionImpl() { FreeModule(); }

void AudioNoiseSuppressionImpl::FreeModule() {
  if (ns_ != nullptr) WebRtcNs_Free(ns_);
  ns_ = nullptr;
}

int AudioNoiseSuppressionImpl::Init(int channels, int sampleRate, int bitsPerSample, int policy) {
  // Re-initialising with the same rate and policy keeps the running suppressor and its state, and
  // returns the frame size again.
  if (ns_ != nullptr && channels == 1 && bitsPerSample == 16 && sampleRate == sampleRate_ &&
      policy == policy_) {
    return static_cast<int>(FrameBytes());
  }
  // The old suppressor is freed before the new format is checked, so any failed Init leaves none
  // and PopData refuses until a later Init succeeds. Queued input is kept either way.
  FreeModule();
  if (!mixta_ap::VoiceFormatAccepted(kFile, "AudioNoiseSuppressionImpl::Init", "ns", channels, sampleRate,
                                     bitsPerSample)) {
    return 0;
  }
  ns_ = WebRtcNs_Create();
  if (ns_ == nullptr) {
    AP_LOG(kFile, "AudioNoiseSuppressionImpl::Init", 1) << "ns WebRtcNs_Create faild";
    return 0;
  }
  if (WebRtcNs_Init(ns_, static_cast<std::uint32_t>(sampleRate)) != 0) {
    AP_LOG(kFile, "AudioNoiseSuppressionImpl::Init", 1) << "ns WebRtcNs_Init faild";
    FreeModule();
    return 0;
  }
  if (WebRtcNs_set_policy(ns_, policy) != 0) {
    AP_LOG(kFile, "AudioNoiseSuppressionImpl::Init", 1) << "WebRtcNs_set_policy faild";
    FreeModule();
    return 0;
  }
  sampleRate_ = sampleRate;
  policy_ = policy;
  InitMemory();
  // Success returns the frame size in bytes; every failure returns 0.
  return static_cast<int>(FrameBytes());
}

void AudioNoiseSuppressionImpl::InitMemory() {
  frameSamples_ = mixta_ap::VoiceFrameSamples(sampleRate_);
  frameBytes_.assign(FrameBytes(), 0);
  in_.assign(static_cast<std::size_t>(frameSamples_), 0.0f);
  out_.assign(static_cast<std::size_t>(frameSamples_), 0.0f);
  AP_LOG(kFile, "AudioNoiseSuppressionImpl::InitMemory", 1)
      << "init ns success, sampleRate:" << sampleRate_ << " | nsMode:" << policy_
      << " | samples:" << frameSamples_;
}

void AudioNoiseSuppressionImpl::PushData(const unsigned char* data, unsigned int bytes) {
  // PopData cuts frames from this queue, so pushes need not match the frame size.
  input_.Append(data, bytes);
}

bool AudioNoiseSuppressionImpl::PopData(unsigned char** out, unsigned int bytes) {
  // Requires bytes to equal one frame, a non-null target of that size and a full frame already
  // queued; otherwise nothing is consumed. Example: a 160-sample frame needs bytes == 320.
  if (ns_ == nullptr || bytes != FrameBytes() || out == nullptr || *out == nullptr ||
      input_.size() < bytes) {
    return false;
  }
  input_.Take(frameBytes_.data(), bytes);
  for (int i = 0; i < frameSamples_; ++i) {
    in_[static_cast<std::size_t>(i)] =
        static_cast<float>(mixta_ap::ReadSample(frameBytes_.data() + i * 2));
  }
  WebRtcNs_Analyze(ns_, in_.data());
  const float* inBands[1] = {in_.data()};
  float* outBands[1] = {out_.data()};
  WebRtcNs_Process(ns_, inBands, 1, outBands);
  unsigned char* target = *out;
  for (int i = 0; i < frameSamples_; ++i) {
    mixta_ap::WriteSample(target + i * 2,
                          mixta_ap::FloatToSample(out_[static_cast<std::size_t>(i)]));
  }
  return true;
}
