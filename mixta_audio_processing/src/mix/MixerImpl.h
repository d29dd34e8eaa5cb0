// The working part of audiomixer::PCMMixer: per-input conversion, gain and
// queue, and the output rule (average both, or one alone after silence).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/ByteFifo.h"

class AudioResample;

namespace audiomixer {

// Milliseconds of a monotonic clock; injected so the silence rule can be
// driven without waiting.
using TickSource = std::function<std::uint64_t()>;

struct InputFormat {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  bool operator==(const InputFormat& other) const {
    return sampleRate == other.sampleRate && channels == other.channels &&
           bitsPerSample == other.bitsPerSample;
  }
  bool operator!=(const InputFormat& other) const { return !(*this == other); }
};

class PCMMixerImpl {
 public:
  static constexpr unsigned int kBufferBytes = 1048576;
  static constexpr std::uint64_t kSilenceMs = 1000;
  static constexpr std::size_t kAloneQueueBytes = 163840;
  static constexpr int kOutputRate = 44100;
  static constexpr int kOutputChannels = 2;
  static constexpr int kOutputBits = 16;

  // Null when the queues and buffers cannot be had.
  static std::unique_ptr<PCMMixerImpl> Create(TickSource tick = {});
  ~PCMMixerImpl();
  PCMMixerImpl(const PCMMixerImpl&) = delete;
  PCMMixerImpl& operator=(const PCMMixerImpl&) = delete;

  // index is 1 or 2. A failed set-up leaves the old resampler in place.
  bool ConfigureInput(int index, const InputFormat& format);
  void SetGains(float input1Db, float input2Db);
  // Pushes to an input are refused while it awaits a format it could not be
  // set up for: its old converter would misread them.
  void SetAccepting(int index, bool accepting);

  void DoFilter(int index, const unsigned char* data, unsigned int bytes);
  bool GetMixData(unsigned char*& data, unsigned int& bytes);

  std::size_t QueuedBytes(int index) const;

 private:
  struct Input {
    std::shared_ptr<AudioResample> resampler;
    float gainDb = 0.0f;
    std::unique_ptr<mixta_ap::ByteFifo> queue;
    std::uint64_t tick = 0;
    bool accepting = true;
    bool refusalLogged = false;
    unsigned char* take = nullptr;
  };

  explicit PCMMixerImpl(TickSource tick);
  bool Allocate();
  Input& InputAt(int index) { return index == 1 ? input1_ : input2_; }
  bool PassAlone(Input& silent, Input& talking, int talkingIndex, unsigned char*& data,
                 unsigned int& bytes);
  std::uint64_t Now() const;

  TickSource tick_;
  Input input1_;
  Input input2_;
  unsigned char* mix_ = nullptr;
};

}  // namespace audiomixer
