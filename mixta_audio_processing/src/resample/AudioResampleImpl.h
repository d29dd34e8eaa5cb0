/*
 * Declares the resampler's state: the conversion context with the configuration it was opened for,
 * and an FFmpeg sample buffer reused across DoResample calls.
 */
#pragma once

#include <cstdint>

#include "mixta_audio_processing/AudioResample.h"

struct SwrContext;

class AudioResampleImpl {
 public:
  AudioResampleImpl() = default;
  ~AudioResampleImpl();
  AudioResampleImpl(const AudioResampleImpl&) = delete;
  AudioResampleImpl& operator=(const AudioResampleImpl&) = delete;

  bool OpenResample(const ResampleCfg& cfg);
  bool DoResample(const unsigned char* in, unsigned int inBytes, unsigned char*& out,
                  unsigned int& outBytes);
  void CloseResample();

 private:
  void FreeBuffer();
  bool MakeBuffer(int capacitySamples);

  SwrContext* context_ = nullptr;
  ResampleCfg cfg_{};
  std::uint8_t** buffer_ = nullptr;
  int lineSize_ = 0;
  /* Capacity in frames per channel, with the channel count the buffer was built for, so DoResample
     can tell when to rebuild it. */
  int capacitySamples_ = 0;
  int bufferChannels_ = 0;
};
