/*
 * Holds the WebRTC suppressor handle and the rate and policy it was set up with, the input FIFO,
 * and per-frame byte and float buffers that Init sizes and PopData reuses.
 */
#pragma once

#include <vector>

#include "common/ByteFifo.h"

struct NsHandleT;

class AudioNoiseSuppressionImpl {
 public:
  AudioNoiseSuppressionImpl();
  ~AudioNoiseSuppressionImpl();
  AudioNoiseSuppressionImpl(const AudioNoiseSuppressionImpl&) = delete;
  AudioNoiseSuppressionImpl& operator=(const AudioNoiseSuppressionImpl&) = delete;

  int Init(int channels, int sampleRate, int bitsPerSample, int policy);
  void PushData(const unsigned char* data, unsigned int bytes);
  bool PopData(unsigned char** out, unsigned int bytes);

 private:
  void FreeModule();
  void InitMemory();
  /* Two bytes per 16-bit sample; 0 until Init has sized a frame. */
  unsigned int FrameBytes() const { return static_cast<unsigned int>(frameSamples_) * 2u; }

  NsHandleT* ns_ = nullptr;
  int sampleRate_ = 0;
  int policy_ = 0;
  int frameSamples_ = 0;
  mixta_ap::ByteFifo input_;
  std::vector<unsigned char> frameBytes_;
  std::vector<float> in_;
  std::vector<float> out_;
};
