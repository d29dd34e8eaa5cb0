/*
 * Declares the gain-control worker. agc_ is the module handle, and sampleRate_ and frameSamples_
 * record the accepted format. input_ queues pushed bytes, while in_ and out_ each hold one frame
 * of samples for processing. FrameBytes counts two bytes per sample, e.g. 160 samples give 320.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "common/ByteFifo.h"

class AudioAutoGainControlImpl {
 public:
  AudioAutoGainControlImpl();
  ~AudioAutoGainControlImpl();
  AudioAutoGainControlImpl(const AudioAutoGainControlImpl&) = delete;
  AudioAutoGainControlImpl& operator=(const AudioAutoGainControlImpl&) = delete;

  int Init(int channels, int sampleRate, int bitsPerSample);
  void PushData(const unsigned char* data, unsigned int bytes);
  bool DoAutoGainControl(unsigned char** out, unsigned int bytes);

 private:
  void FreeModule();
  unsigned int FrameBytes() const { return static_cast<unsigned int>(frameSamples_) * 2u; }

  void* agc_ = nullptr;
  int sampleRate_ = 0;
  int frameSamples_ = 0;
  mixta_ap::ByteFifo input_;
  std::vector<std::int16_t> in_;
  std::vector<std::int16_t> out_;
};
