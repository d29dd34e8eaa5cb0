/*
 * Declares the AAC encoder. The FFmpeg context, the reusable frame and the packet are
 * forward-declared, owned and freed by Close. sampleRate_ and channels_ stay zero until an Init
 * succeeds, nextPts_ stamps frames in samples, and drained_ records that end of input was sent.
 */
#pragma once

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AACEncoderImpl {
 public:
  AACEncoderImpl() = default;
  ~AACEncoderImpl();
  AACEncoderImpl(const AACEncoderImpl&) = delete;
  AACEncoderImpl& operator=(const AACEncoderImpl&) = delete;

  bool Init(unsigned long sampleRate, unsigned int channels, unsigned long* inputSamples,
            unsigned long* maxOutputBytes);
  int Encode(const unsigned char* pcm, unsigned int samples, unsigned char* out,
             unsigned int outSize);

 private:
  void Close();
  void ReportSizes(unsigned long* inputSamples, unsigned long* maxOutputBytes) const;
  bool FillFrame(const unsigned char* pcm, unsigned int samples);
  int TakePacket(unsigned char* out, unsigned int outSize);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  unsigned long sampleRate_ = 0;
  unsigned int channels_ = 0;
  long long nextPts_ = 0;
  bool drained_ = false;
};
