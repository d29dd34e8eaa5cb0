/*
 * Public face of the two-input mixer. TryInit creates the PCMMixerImpl on first use, then
 * reconfigures only an input whose requested format differs from the one last applied. The push
 * and pull calls pass straight to the implementation. The stored input1 and input2 fields record
 * the formats last applied successfully, so a failed TryInit leaves them as they were and the next
 * call retries the change. Until a TryInit has created the implementation, pushes are ignored and
 * GetMixData returns false.
 */
#include "mixta_audio_processing/PCMMixer.h"

#include "common/ProcessingLog.h"
#include "mix/MixerImpl.h"

namespace audiomixer {

namespace {

constexpr const char* kFile = "src\\mix\\Mixer";
constexpr const char* kFunction = "audiomixer::PCMMixer::TryInit";

}  // namespace

PCMMixer::PCMMixer() = default;

PCMMixer::~PCMMixer() { delete impl_; }

InitResult PCMMixer::TryInit(const MixConfiguration& config) {
  // A failed allocation leaves impl_ null, so a later TryInit tries again.
  if (impl_ == nullptr) {
    impl_ = PCMMixerImpl::Create().release();
    if (impl_ == nullptr) {
      AP_LOG(kFile, kFunction, 3) << "mixer buffers could not be allocated";
      return InitFailed;
    }
  }
  const InputFormat want1{config.input1SampleRate, config.input1Channels,
                          config.input1BitsPerSample};
  const InputFormat want2{config.input2SampleRate, config.input2Channels,
                          config.input2BitsPerSample};
  const InputFormat have1{input1SampleRate_, input1Channels_, input1BitsPerSample_};
  const InputFormat have2{input2SampleRate_, input2Channels_, input2BitsPerSample_};

  bool reconfigured = false;
  if (want1 != have1) {
    if (!impl_->ConfigureInput(1, want1)) {
      AP_LOG(kFile, kFunction, 3) << "改变输入PCM1参数失败，目标参数为" << want1.sampleRate << "Hz"
                                  << want1.channels << "Channels" << want1.bitsPerSample << "bits";
      // The caller now pushes data of the formats it asked for; neither
      // input may convert it as the format it had before.
      impl_->SetAccepting(1, false);
      // Input 2 keeps accepting only if its own format was not also changed. The volumes are left
      // as they were on every failed path.
      impl_->SetAccepting(2, want2 == have2);
      return InitFailed;
    }
    AP_LOG(kFile, kFunction, 1) << "成功改变输入PCM1参数为" << want1.sampleRate << "Hz"
                                << want1.channels << "Channels" << want1.bitsPerSample << "bits";
    input1SampleRate_ = want1.sampleRate;
    input1Channels_ = want1.channels;
    input1BitsPerSample_ = want1.bitsPerSample;
    reconfigured = true;
  }
  // Reached when input 1 is unchanged or was just reconfigured; this re-enables it after an
  // earlier refusal.
  impl_->SetAccepting(1, true);

  if (want2 == have2) {
    impl_->SetAccepting(2, true);
    impl_->SetGains(config.input1VolumeDb, config.input2VolumeDb);
    // InitUnchanged is returned only when neither format changed; the volumes are still applied.
    return reconfigured ? InitReconfigured : InitUnchanged;
  }
  if (!impl_->ConfigureInput(2, want2)) {
    AP_LOG(kFile, kFunction, 3) << "改变输入PCM2参数失败，目标参数为" << want2.sampleRate << "Hz"
                                << want2.channels << "Channels" << want2.bitsPerSample << "bits";
    impl_->SetAccepting(2, false);
    return InitFailed;
  }
  AP_LOG(kFile, kFunction, 1) << "成功改变输入PCM2参数为" << want2.sampleRate << "Hz"
                              << want2.channels << "Channels" << want2.bitsPerSample << "bits";
  input2SampleRate_ = want2.sampleRate;
  input2Channels_ = want2.channels;
  input2BitsPerSample_ = want2.bitsPerSample;
  impl_->SetAccepting(2, true);
  impl_->SetGains(config.input1VolumeDb, config.input2VolumeDb);
  return InitReconfigured;
}

void PCMMixer::PushInput1Data(const unsigned char* data, unsigned int bytes) {
  if (impl_ != nullptr) impl_->DoFilter(1, data, bytes);
}

void PCMMixer::PushInput2Data(const unsigned char* data, unsigned int bytes) {
  if (impl_ != nullptr) impl_->DoFilter(2, data, bytes);
}

bool PCMMixer::GetMixData(unsigned char*& data, unsigned int& bytes) {
  return impl_ != nullptr && impl_->GetMixData(data, bytes);
}

}  // namespace audiomixer
