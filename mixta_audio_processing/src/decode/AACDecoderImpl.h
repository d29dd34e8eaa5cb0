/*
 * Declares the AAC decoder, with the FFmpeg context, packet and frame forward-declared so the
 * header needs no FFmpeg includes. The getters read the converter's buffer and the stream facts of
 * the last converted frame, and give null or zero before any.
 */
#pragma once

#include <memory>

#include "decode/AudioFrameConvert.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AACDecoderImpl {
 public:
  AACDecoderImpl() = default;
  ~AACDecoderImpl();
  AACDecoderImpl(const AACDecoderImpl&) = delete;
  AACDecoderImpl& operator=(const AACDecoderImpl&) = delete;

  bool Decode(const unsigned char* data, unsigned int len);

  unsigned char* GetData() const { return convert_ ? convert_->data() : nullptr; }
  int GetSize() const { return convert_ ? convert_->size() : 0; }
  int GetChannels() const { return channels_; }
  int GetSampleRate() const { return sampleRate_; }
  int GetSamples() const { return samples_; }

 private:
  bool InitDecode();
  void Free();

  bool opened_ = false;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::unique_ptr<AudioFrameConvert> convert_;
  int channels_ = 0;
  int sampleRate_ = 0;
  int samples_ = 0;
};
