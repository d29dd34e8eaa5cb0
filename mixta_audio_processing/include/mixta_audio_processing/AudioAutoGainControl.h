// Fixed digital gain with limiter for mono 16-bit PCM at 8, 16 or 32 kHz.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

class AudioAutoGainControlImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioAutoGainControl {
 public:
  AudioAutoGainControl();
  ~AudioAutoGainControl();
  AudioAutoGainControl(const AudioAutoGainControl&) = delete;
  AudioAutoGainControl& operator=(const AudioAutoGainControl&) = delete;

  // Returns the frame size in bytes, 0 on failure.
  int Init(int channels, int sampleRate, int bitsPerSample);
  void PushData(const unsigned char* data, unsigned int bytes);
  // bytes must be the frame size; the frame is written to *out.
  bool PopData(unsigned char** out, unsigned int bytes);

 private:
  AudioAutoGainControlImpl* impl_;
};
