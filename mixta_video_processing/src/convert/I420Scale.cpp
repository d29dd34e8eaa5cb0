/*
 * Public scaler that owns a private implementation and forwards both input forms to it. The
 * returned frame belongs to the implementation.
 */
#include "mixta_video_processing/I420Scale.h"

#include "convert/I420ScaleImpl.h"

// Owned through a raw pointer; the destructor releases it.
I420Scale::I420Scale() : impl_(new I420ScaleImpl) {}

I420Scale::~I420Scale() { delete impl_; }

AVFrame* I420Scale::Convert(unsigned char* i420, int srcWidth, int srcHeight, int dstWidth,
                            int dstHeight) {
  return impl_->Convert(i420, srcWidth, srcHeight, dstWidth, dstHeight);
}

AVFrame* I420Scale::Convert(AVFrame* frame, int dstWidth, int dstHeight) {
  return impl_->Convert(frame, dstWidth, dstHeight);
}
