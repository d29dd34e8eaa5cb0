// Pieces shared by the video processing tests: frames made from synthetic
// pictures, pictures read back from frames, a whole stream encoded, and a
// fixture that collects the library's log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "mixta_video_processing/MixtaVideoProcessingLog.h"
#include "mixta_video_processing/VideoEncoder.h"
#include "tests/support/i420_pictures.h"
#include "tests/support/library_log.h"

namespace vptest {

using testsupport::I420Picture;
using testsupport::LibraryLog;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A reference-counted YUV420P frame holding the picture, each line padded by
// padding bytes (filled with 0xEE so that a reader of the padding shows).
inline FramePtr MakeFrame(const I420Picture& picture, int padding = 0) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = picture.width();
  frame->height = picture.height();
  const uint8_t* sources[3] = {picture.y(), picture.u(), picture.v()};
  const int widths[3] = {picture.width(), picture.chromaWidth(), picture.chromaWidth()};
  const int heights[3] = {picture.height(), picture.chromaHeight(), picture.chromaHeight()};
  for (int plane = 0; plane < 3; ++plane) {
    frame->linesize[plane] = widths[plane] + padding;
    // FFmpeg's own buffers end with padding its vector code may read.
    const std::size_t bytes =
        static_cast<std::size_t>(frame->linesize[plane]) * heights[plane] + 64;
    frame->buf[plane] = av_buffer_alloc(bytes);
    frame->data[plane] = frame->buf[plane]->data;
    std::memset(frame->data[plane], 0xEE, bytes);
    for (int row = 0; row < heights[plane]; ++row) {
      std::memcpy(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                  sources[plane] + static_cast<std::size_t>(row) * widths[plane],
                  static_cast<std::size_t>(widths[plane]));
    }
  }
  return frame;
}

// The picture a YUV420P frame holds, read row by row.
inline I420Picture PictureOf(const AVFrame* frame) {
  I420Picture picture(frame->width, frame->height);
  uint8_t* targets[3] = {picture.y(), picture.u(), picture.v()};
  const int widths[3] = {picture.width(), picture.chromaWidth(), picture.chromaWidth()};
  const int heights[3] = {picture.height(), picture.chromaHeight(), picture.chromaHeight()};
  for (int plane = 0; plane < 3; ++plane) {
    for (int row = 0; row < heights[plane]; ++row) {
      std::memcpy(targets[plane] + static_cast<std::size_t>(row) * widths[plane],
                  frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                  static_cast<std::size_t>(widths[plane]));
    }
  }
  return picture;
}

// What one Encode call gave: its NAL units, each with its start code.
struct EncodedPicture {
  std::vector<std::vector<uint8_t>> nals;
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes;
    for (const auto& nal : nals) bytes.insert(bytes.end(), nal.begin(), nal.end());
    return bytes;
  }
};

inline EncodedPicture Collect(NalData* nals, unsigned int count) {
  EncodedPicture picture;
  for (unsigned int i = 0; i < count; ++i) {
    picture.nals.emplace_back(nals[i].data, nals[i].data + nals[i].size);
  }
  return picture;
}

// Every test sees the library's log lines from its own start.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryLog::Instance().Clear();
    SetMixtaVideoProcessingLogCallback(&LibraryLog::Callback);
  }
  void TearDown() override { SetMixtaVideoProcessingLogCallback(nullptr); }
  static LibraryLog& Log() { return LibraryLog::Instance(); }
};

}  // namespace vptest
