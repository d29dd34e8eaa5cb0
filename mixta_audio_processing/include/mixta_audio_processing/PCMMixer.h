// Mixes two PCM inputs into 44,100 Hz stereo 16-bit. Each input is converted
// on arrival, scaled by its own gain and queued; output averages what both
// queues hold, or passes one input alone when the other has gone quiet.
// One thread makes all calls on one mixer.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

namespace audiomixer {

struct MIXTA_AUDIO_PROCESSING_EXPORT MixConfiguration {
  int input1SampleRate = 0;
  int input1Channels = 0;
  int input1BitsPerSample = 0;
  float input1VolumeDb = 0.0f;
  int input2SampleRate = 0;
  int input2Channels = 0;
  int input2BitsPerSample = 0;
  float input2VolumeDb = 0.0f;
};

enum InitResult {
  InitFailed = 1,
  InitUnchanged = 2,
  InitReconfigured = 3,
};

class PCMMixerImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT PCMMixer {
 public:
  PCMMixer();
  ~PCMMixer();
  // Two mixers sharing one implementation would free it twice.
  PCMMixer(const PCMMixer&) = delete;
  PCMMixer& operator=(const PCMMixer&) = delete;

  // Call before anything else, and again whenever the inputs' format or gain
  // may have changed. After a failure the input whose format could not be set
  // up refuses pushes until a later call sets it up.
  InitResult TryInit(const MixConfiguration& config);

  void PushInput1Data(const unsigned char* data, unsigned int bytes);
  void PushInput2Data(const unsigned char* data, unsigned int bytes);

  // data points into the mixer's own buffer, valid until the next call; the
  // caller copies it and never frees it.
  bool GetMixData(unsigned char*& data, unsigned int& bytes);

 private:
  PCMMixerImpl* impl_ = nullptr;
  int input1SampleRate_ = 0;
  int input1Channels_ = 0;
  int input1BitsPerSample_ = 0;
  int input2SampleRate_ = 0;
  int input2Channels_ = 0;
  int input2BitsPerSample_ = 0;
};

}  // namespace audiomixer
