// I420 to BGRA of the same size. The picture returned belongs to the converter
// and stays valid until its next call.
#pragma once

#include "mixta_video_processing/mixta_video_processing_export.h"

struct AVFrame;
class I420ToBGRAImpl;

class MIXTA_VIDEO_PROCESSING_EXPORT I420ToBGRA {
 public:
  I420ToBGRA();
  ~I420ToBGRA();
  I420ToBGRA(const I420ToBGRA&) = delete;
  I420ToBGRA& operator=(const I420ToBGRA&) = delete;

  // frame: an I420 (YUV420P) frame; any other gives null.
  AVFrame* Convert(AVFrame* frame);

 private:
  I420ToBGRAImpl* impl_;
};
