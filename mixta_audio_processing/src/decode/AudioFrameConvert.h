// Turns decoded frames (planar float) into 16-bit interleaved samples at the
// same rate and channel layout, in a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct SwrContext;

class AudioFrameConvert {
 public:
  static constexpr std::size_t kBufferBytes = 384000;

  AudioFrameConvert() = default;
  ~AudioFrameConvert();
  AudioFrameConvert(const AudioFrameConvert&) = delete;
  AudioFrameConvert& operator=(const AudioFrameConvert&) = delete;

  bool Convert(const AVFrame* frame);

  unsigned char* data() const { return size_ > 0 ? buffer_ : nullptr; }
  int size() const { return size_; }

 private:
  bool Rebuild(const AVFrame* frame);
  void Reset();

  bool converted_ = false;
  SwrContext* context_ = nullptr;
  int size_ = 0;
  unsigned char* buffer_ = nullptr;
  int channels_ = 0;
  int inFormat_ = -1;
  int sampleRate_ = 0;
};
