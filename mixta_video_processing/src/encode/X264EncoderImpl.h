/*
 * Declares the libx264 encoder behind VideoEncoder. It holds the parameters, the open encoder, the
 * input picture and a fixed array for the units of the last encode.
 */
#pragma once

#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "mixta_video_processing/VideoEncoder.h"

class X264EncoderImpl {
 public:
  /* The maximum number of units one Encode can return; larger outputs are rejected. */
  static constexpr int kMaxNals = 32;

  X264EncoderImpl();
  virtual ~X264EncoderImpl();
  X264EncoderImpl(const X264EncoderImpl&) = delete;
  X264EncoderImpl& operator=(const X264EncoderImpl&) = delete;

  bool Init(int width, int height, int bitrate, int fps);
  bool Encode(const unsigned char* i420, unsigned int bytes, NalData*& nals, unsigned int& count);
  bool ResetBitrate(int bitrate);
  void GetParam(int& width, int& height, int& bitrate, int& fps) const;

 private:
  void ConfigureForStreaming(int width, int height, int bitrate, int fps);
  void Close();

  /* Kept after Init; Encode reads the picture size from it. */
  x264_param_t param_;
  x264_t* encoder_ = nullptr;
  /* Its planes point into the caller's buffer only for the duration of each Encode. */
  x264_picture_t pictureIn_;
  /* Filled by libx264 on each encode and not read here. */
  x264_picture_t pictureOut_;
  /* Handed out as the result of Encode and overwritten by the next call. */
  NalData nals_[kMaxNals];
  /* Supplies the presentation time of the next picture. */
  std::int64_t pictureCount_ = 0;
};
