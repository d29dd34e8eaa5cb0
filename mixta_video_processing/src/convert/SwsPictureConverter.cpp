/*
 * Converts an I420 picture with swscale into a frame owned by the converter. Convert checks
 * whether the scaler and frame were built for the requested sizes and rebuilds both through Init
 * when they were not. Each call writes into the same frame, so a returned picture stays valid only
 * until the next Convert, Init or destruction.
 */
#include "convert/SwsPictureConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/VideoProcessingLog.h"

namespace mixta_vp {

SwsPictureConverter::SwsPictureConverter(int targetFormat, const char* file,
                                         const char* initFunction)
    : targetFormat_(targetFormat), file_(file), initFunction_(initFunction) {}

SwsPictureConverter::~SwsPictureConverter() { Free(); }

// Also used on every Init failure. It resets the recorded sizes so that BuiltFor fails and the
// next Convert tries again.
void SwsPictureConverter::Free() {
  sws_freeContext(context_);
  context_ = nullptr;
  av_frame_free(&frame_);
  srcWidth_ = srcHeight_ = dstWidth_ = dstHeight_ = 0;
}

// A size change on either side, such as 640x480 to 1280x720 output, means a rebuild.
bool SwsPictureConverter::BuiltFor(int srcWidth, int srcHeight, int dstWidth,
                                   int dstHeight) const {
  return context_ != nullptr && frame_ != nullptr && srcWidth == srcWidth_ &&
         srcHeight == srcHeight_ && dstWidth == dstWidth_ && dstHeight == dstHeight_;
}

bool SwsPictureConverter::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  // Drops the old scaler first, so a failed rebuild leaves nothing half-made.
  Free();
  VP_LOG(file_, initFunction_, 1) << "srcWidth:" << srcWidth << " | srcHeight:" << srcHeight
                                  << " | dstWidth:" << dstWidth << " | dstHeight:" << dstHeight;
  const auto target = static_cast<AVPixelFormat>(targetFormat_);
  context_ = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_YUV420P, dstWidth, dstHeight, target,
                            SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (context_ == nullptr) {
    VP_LOG(file_, initFunction_, 1) << "sws_getContext faild";
    Free();
    return false;
  }
  // The output frame is allocated once per size and reused by every conversion.
  frame_ = av_frame_alloc();
  if (frame_ == nullptr) {
    VP_LOG(file_, initFunction_, 1) << "av_frame_alloc faild";
    Free();
    return false;
  }
  frame_->format = target;
  frame_->width = dstWidth;
  frame_->height = dstHeight;
  // Alignment 0 lets FFmpeg pick the line alignment, so linesize can be wider than the width in
  // bytes.
  const int result = av_frame_get_buffer(frame_, 0);
  if (result < 0) {
    VP_LOG(file_, initFunction_, 1) << "av_frame_get_buffer faild:" << result;
    Free();
    return false;
  }
  // Recorded only after every step succeeded, since BuiltFor relies on these fields.
  srcWidth_ = srcWidth;
  srcHeight_ = srcHeight;
  dstWidth_ = dstWidth;
  dstHeight_ = dstHeight;
  return true;
}

AVFrame* SwsPictureConverter::Convert(const I420Planes& source, int srcWidth, int srcHeight,
                                      int dstWidth, int dstHeight) {
  // Init runs only when the cached build does not match.
  if (!BuiltFor(srcWidth, srcHeight, dstWidth, dstHeight) &&
      !Init(srcWidth, srcHeight, dstWidth, dstHeight)) {
    return nullptr;
  }
  // The whole source is one slice, from row 0 through srcHeight.
  sws_scale(context_, source.data, source.stride, 0, srcHeight, frame_->data, frame_->linesize);
  // The frame is handed out writable, so its size is set again on each call.
  frame_->width = dstWidth;
  frame_->height = dstHeight;
  return frame_;
}

}  // namespace mixta_vp
