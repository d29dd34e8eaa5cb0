// I420 resizing. The picture returned belongs to the scaler and stays valid
// until its next call.
#pragma once

#include "mixta_video_processing/mixta_video_processing_export.h"

struct AVFrame;
class I420ScaleImpl;

class MIXTA_VIDEO_PROCESSING_EXPORT I420Scale {
 public:
  I420Scale();
  ~I420Scale();
  I420Scale(const I420Scale&) = delete;
  I420Scale& operator=(const I420Scale&) = delete;

  // i420: one contiguous picture, Y then U then V, each chroma plane
  // (srcWidth + 1) / 2 x (srcHeight + 1) / 2.
  AVFrame* Convert(unsigned char* i420, int srcWidth, int srcHeight, int dstWidth, int dstHeight);
  // frame: an I420 (YUV420P) frame; any other gives null.
  AVFrame* Convert(AVFrame* frame, int dstWidth, int dstHeight);

 private:
  I420ScaleImpl* impl_;
};
