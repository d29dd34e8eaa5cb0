// 16-bit interleaved PCM to AAC-LC frames, each with a 7-byte ADTS header.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

class AACEncoderImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioEncoder {
 public:
  AudioEncoder();
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  // On a fresh open, *inputSamples is the number of samples (all channels
  // together) one Encode takes and *maxOutputBytes the largest frame it gives.
  bool Init(unsigned long sampleRate, unsigned int channels, unsigned long* inputSamples,
            unsigned long* maxOutputBytes);

  // pcm holds 16-bit signed interleaved samples whatever its type says.
  // Returns the bytes written to out: 0 while the encoder fills its delay,
  // negative on an error. Zero samples drains one frame held back.
  int Encode(int* pcm, unsigned int samples, unsigned char* out, unsigned int outSize);

 private:
  AACEncoderImpl* impl_;
};
