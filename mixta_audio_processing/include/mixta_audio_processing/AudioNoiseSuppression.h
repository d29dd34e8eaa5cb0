// Noise suppression for mono 16-bit PCM at 8, 16 or 32 kHz.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

class AudioNoiseSuppressionImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioNoiseSuppression {
 public:
  AudioNoiseSuppression();
  ~AudioNoiseSuppression();
  AudioNoiseSuppression(const AudioNoiseSuppression&) = delete;
  AudioNoiseSuppression& operator=(const AudioNoiseSuppression&) = delete;

  // policy: 0 mild, 1 medium, 2 aggressive. Returns the frame size in bytes,
  // 0 on failure.
  int Init(int channels, int sampleRate, int bitsPerSample, int policy);
  void PushData(const unsigned char* data, unsigned int bytes);
  // bytes must be the frame size; the frame is written to *out.
  bool PopData(unsigned char** out, unsigned int bytes);

 private:
  AudioNoiseSuppressionImpl* impl_;
};
