/*
 * Converts I420 frames to BGRA at the same width and height through a converter that is reused
 * while the size stays the same.
 */
#include "convert/I420ToBGRAImpl.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// Only the target format and the log names differ from the scaler.
I420ToBGRAImpl::I420ToBGRAImpl()
    : converter_(AV_PIX_FMT_BGRA, "src\\convert\\I420ToBGRAImpl", "I420ToBGRAImpl::Init") {}

bool I420ToBGRAImpl::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  return converter_.Init(srcWidth, srcHeight, dstWidth, dstHeight);
}

AVFrame* I420ToBGRAImpl::Convert(const AVFrame* frame) {
  if (!mixta_vp::IsI420Frame(frame)) return nullptr;
  // The source size is passed as the destination size, so no scaling happens.
  return converter_.Convert(mixta_vp::FramePlanes(frame), frame->width, frame->height, frame->width, frame->height);
}
