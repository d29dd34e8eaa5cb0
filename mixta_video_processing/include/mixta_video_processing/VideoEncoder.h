// I420 pictures to H.264 baseline NAL units for low-latency streaming.
#pragma once

#include "mixta_video_processing/mixta_video_processing_export.h"

class X264EncoderImpl;

// One NAL unit as the encoder gives it, start code included.
struct MIXTA_VIDEO_PROCESSING_EXPORT NalData {
  unsigned char* data;
  int size;
};

class MIXTA_VIDEO_PROCESSING_EXPORT VideoEncoder {
 public:
  VideoEncoder();
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // bitrate in kbit/s. A second Init replaces the open encoder.
  bool Init(int width, int height, int bitrate, int fps);

  // i420 holds one contiguous picture of the configured size (Y, then U, then
  // V); bytes is its length, refused when shorter. On success nals points to
  // count units, valid until the next call. False too when the encoder keeps
  // the picture back for now (count 0).
  bool Encode(unsigned char* i420, unsigned int bytes, NalData*& nals, unsigned int& count);

  bool ResetBitrate(int bitrate);

  void GetParam(int& width, int& height, int& bitrate, int& fps) const;

 private:
  X264EncoderImpl* impl_;
};
