/*
 * Checks that an FFmpeg frame holds a planar 4:2:0 picture and hands out its three planes with
 * their strides. The converters can then treat decoded frames and contiguous buffers the same way.
 */
#include "common/I420Layout.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace mixta_vp {

// False for null, for any other pixel format, for a zero or negative size, or when any of the
// three plane pointers is null.
bool IsI420Frame(const AVFrame* frame) {
  return frame != nullptr && frame->format == AV_PIX_FMT_YUV420P && frame->width > 0 &&
         frame->height > 0 && frame->data[0] != nullptr && frame->data[1] != nullptr &&
         frame->data[2] != nullptr;
}

// Copies only the pointers: the planes stay the frame's, and their strides may be wider than the
// picture.
I420Planes FramePlanes(const AVFrame* frame) {
  return I420Planes{{frame->data[0], frame->data[1], frame->data[2]},
                    {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
}

}  // namespace mixta_vp
