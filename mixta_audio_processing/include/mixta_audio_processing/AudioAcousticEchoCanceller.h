// Removes the played (far-end) signal from the captured (near-end) one.
// Mono 16-bit PCM at 8, 16 or 32 kHz, processed one frame at a time.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

class AudioAcousticEchoCancellerImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioAcousticEchoCanceller {
 public:
  AudioAcousticEchoCanceller();
  ~AudioAcousticEchoCanceller();
  AudioAcousticEchoCanceller(const AudioAcousticEchoCanceller&) = delete;
  AudioAcousticEchoCanceller& operator=(const AudioAcousticEchoCanceller&) = delete;

  // Returns the frame size in bytes, 0 on failure.
  int Init(int channels, int sampleRate, int bitsPerSample);
  void PushFarData(const unsigned char* data, unsigned int bytes);
  void PushNearData(const unsigned char* data, unsigned int bytes);
  // bytes must be the frame size; the frame is written to the caller's
  // buffer *out.
  bool PopData(unsigned int delayMs, unsigned char** out, unsigned int bytes);

 private:
  AudioAcousticEchoCancellerImpl* impl_;
};
