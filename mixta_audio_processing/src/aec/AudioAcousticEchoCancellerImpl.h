/*
 * Declares an echo canceller that owns an opaque module handle, separate byte queues for far-end
 * and near-end audio, and byte and float scratch vectors for both sides and for the output.
 * FrameBytes counts two bytes per sample of a frame, e.g. 160 samples give 320. Copying is
 * deleted; the ByteFifo members could not be copied in any case.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "common/ByteFifo.h"

class AudioAcousticEchoCancellerImpl {
 public:
  AudioAcousticEchoCancellerImpl();
  ~AudioAcousticEchoCancellerImpl();
  AudioAcousticEchoCancellerImpl(const AudioAcousticEchoCancellerImpl&) = delete;
  AudioAcousticEchoCancellerImpl& operator=(const AudioAcousticEchoCancellerImpl&) = delete;

  int Init(int channels, int sampleRate, int bitsPerSample);
  void PushFarData(const unsigned char* data, unsigned int bytes);
  void PushNearData(const unsigned char* data, unsigned int bytes);
  bool DoAcousticEchoCanceller(unsigned int delayMs, unsigned char** out, unsigned int bytes);

 private:
  void FreeModule();
  unsigned int FrameBytes() const { return static_cast<unsigned int>(frameSamples_) * 2u; }

  void* aec_ = nullptr;
  int sampleRate_ = 0;
  int frameSamples_ = 0;
  mixta_ap::ByteFifo far_;
  mixta_ap::ByteFifo near_;
  std::vector<unsigned char> farBytes_;
  std::vector<unsigned char> nearBytes_;
  std::vector<float> farFloat_;
  std::vector<float> nearFloat_;
  std::vector<float> outFloat_;
};
