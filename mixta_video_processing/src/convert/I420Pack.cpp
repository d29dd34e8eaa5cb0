/*
 * Flattens a planar 4:2:0 frame into one contiguous Y, U, V byte run appended to a string, with
 * each plane's row padding dropped. The output has the layout that ContiguousI420 reads.
 */
#include "mixta_video_processing/I420Pack.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "common/I420Layout.h"

namespace {

// Copies only width bytes of each row and skips the stride's padding. For a 5-pixel-wide luma
// plane with stride 32, each row adds 5 bytes.
void AppendRows(const unsigned char* plane, int stride, int width, int rows, std::string& out) {
  for (int row = 0; row < rows; ++row) {
    out.append(reinterpret_cast<const char*>(plane) + static_cast<std::ptrdiff_t>(row) * stride,
               static_cast<std::size_t>(width));
  }
}

}  // namespace

// Appends to out and never clears it; a frame that is not valid I420 leaves out as it was.
void YUV420P_AVFrame2Pack(AVFrame* frame, std::string& out) {
  if (!mixta_vp::IsI420Frame(frame)) return;
  const int chromaWidth = mixta_vp::ChromaWidth(frame->width);
  const int chromaHeight = mixta_vp::ChromaHeight(frame->height);
  // For 1920x1080 this is 2073600 luma bytes plus 2*960*540 chroma bytes, so 3110400 bytes are
  // added.
  out.reserve(out.size() + mixta_vp::ContiguousI420Bytes(frame->width, frame->height));
  AppendRows(frame->data[0], frame->linesize[0], frame->width, frame->height, out);
  AppendRows(frame->data[1], frame->linesize[1], chromaWidth, chromaHeight, out);
  AppendRows(frame->data[2], frame->linesize[2], chromaWidth, chromaHeight, out);
}
