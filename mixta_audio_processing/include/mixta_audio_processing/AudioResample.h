// 16-bit interleaved PCM from one rate and channel count to another.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

struct MIXTA_AUDIO_PROCESSING_EXPORT ResampleCfg {
  int inChannels = 0;
  int inSampleRate = 0;
  int inBitsPerSample = 0;
  int outChannels = 0;
  int outSampleRate = 0;
  int outBitsPerSample = 0;
};

class AudioResampleImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioResample {
 public:
  AudioResample();
  ~AudioResample();
  AudioResample(const AudioResample&) = delete;
  AudioResample& operator=(const AudioResample&) = delete;

  // Only 16-bit samples are converted; any other width is refused.
  bool OpenResample(const ResampleCfg& cfg);
  // out points into the resampler's own buffer, valid until the next
  // DoResample or CloseResample.
  bool DoResample(const unsigned char* in, unsigned int inBytes, unsigned char*& out,
                  unsigned int& outBytes);
  void CloseResample();

 private:
  AudioResampleImpl* impl_;
};
