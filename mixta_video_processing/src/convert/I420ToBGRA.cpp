/*
 * Public I420-to-BGRA converter that forwards to its private implementation.
 */
#include "mixta_video_processing/I420ToBGRA.h"

#include "convert/I420ToBGRAImpl.h"

I420ToBGRA::I420ToBGRA() : impl_(new I420ToBGRAImpl) {}

I420ToBGRA::~I420ToBGRA() { delete impl_; }

AVFrame* I420ToBGRA::Convert(AVFrame* frame) { return impl_->Convert(frame); }
