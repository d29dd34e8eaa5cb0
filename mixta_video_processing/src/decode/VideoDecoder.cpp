/*
 * Public decoder facade that forwards each compressed packet to the FFmpeg H.264 implementation.
 */
#include "mixta_video_processing/VideoDecoder.h"

#include "decode/X264DecodeImpl.h"

VideoDecoder::VideoDecoder() : impl_(new X264DecodeImpl) {}

VideoDecoder::~VideoDecoder() { delete impl_; }

AVFrame* VideoDecoder::Decode(unsigned char* data, unsigned int len) {
  return impl_->Decode(data, len);
}
