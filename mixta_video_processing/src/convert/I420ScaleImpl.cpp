/*
 * Scales I420 pictures to another I420 size through one shared converter. The converter keeps its
 * scaler and output frame between calls and rebuilds them only when a size changes.
 */
#include "convert/I420ScaleImpl.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// The target format is I420 as well, so this converter only resizes.
I420ScaleImpl::I420ScaleImpl()
    : converter_(AV_PIX_FMT_YUV420P, "src\\convert\\I420ScaleImpl", "I420ScaleImpl::Init") {}

bool I420ScaleImpl::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  return converter_.Init(srcWidth, srcHeight, dstWidth, dstHeight);
}

// The buffer must hold a full contiguous picture of the given size. A bad destination size shows
// up as a failed rebuild and a null result.
AVFrame* I420ScaleImpl::Convert(const unsigned char* i420, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight) {
  if (i420 == nullptr || srcWidth <= 0 || srcHeight <= 0) return nullptr;
  return converter_.Convert(mixta_vp::ContiguousI420(i420, srcWidth, srcHeight), srcWidth,
                            srcHeight, dstWidth, dstHeight);
}

// Reads the frame's own planes and strides, so padded rows are handled.
AVFrame* I420ScaleImpl::Convert(const AVFrame* frame, int dstWidth, int dstHeight) {
  if (!mixta_vp::IsI420Frame(frame)) return nullptr;
  return converter_.Convert(mixta_vp::FramePlanes(frame), frame->width, frame->height, dstWidth, dstHeight);
}
