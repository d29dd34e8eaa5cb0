/*
 * Public encoder facade that forwards setup, encoding, bitrate changes and parameter queries to
 * the libx264 implementation.
 */
#include "mixta_video_processing/VideoEncoder.h"

#include "encode/X264EncoderImpl.h"

VideoEncoder::VideoEncoder() : impl_(new X264EncoderImpl) {}

VideoEncoder::~VideoEncoder() { delete impl_; }

bool VideoEncoder::Init(int width, int height, int bitrate, int fps) {
  return impl_->Init(width, height, bitrate, fps);
}

// The returned units point into the implementation's storage and libx264's buffers, and are valid
// only until the next call.
bool VideoEncoder::Encode(unsigned char* i420, unsigned int bytes, NalData*& nals,
                          unsigned int& count) {
  return impl_->Encode(i420, bytes, nals, count);
}

bool VideoEncoder::ResetBitrate(int bitrate) { return impl_->ResetBitrate(bitrate); }

void VideoEncoder::GetParam(int& width, int& height, int& bitrate, int& fps) const {
  impl_->GetParam(width, height, bitrate, fps);
}
