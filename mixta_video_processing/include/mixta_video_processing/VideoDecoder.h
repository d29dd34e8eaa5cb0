// H.264 packets to decoded pictures.
#pragma once

#include "mixta_video_processing/mixta_video_processing_export.h"

struct AVFrame;
class X264DecodeImpl;

class MIXTA_VIDEO_PROCESSING_EXPORT VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // data holds Annex B bytes: one or more whole NAL units. Gives at most one
  // picture per call, owned by the decoder and valid until its next call;
  // null while none is ready or on an error.
  AVFrame* Decode(unsigned char* data, unsigned int len);

 private:
  X264DecodeImpl* impl_;
};
