// An I420 picture scaled and converted by swscale into a frame of its own,
// rebuilt only when the source or target size changes. The scaler and the
// BGRA converter differ only in the target format and in where they log.
#pragma once

#include "common/I420Layout.h"

struct AVFrame;
struct SwsContext;

namespace mixta_vp {

class SwsPictureConverter {
 public:
  // targetFormat is an AVPixelFormat; file and initFunction name the log lines.
  SwsPictureConverter(int targetFormat, const char* file, const char* initFunction);
  ~SwsPictureConverter();
  SwsPictureConverter(const SwsPictureConverter&) = delete;
  SwsPictureConverter& operator=(const SwsPictureConverter&) = delete;

  // Null when there is no conversion for these sizes.
  AVFrame* Convert(const I420Planes& source, int srcWidth, int srcHeight, int dstWidth,
                   int dstHeight);

  bool Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

 private:
  bool BuiltFor(int srcWidth, int srcHeight, int dstWidth, int dstHeight) const;
  void Free();

  const int targetFormat_;
  const char* const file_;
  const char* const initFunction_;
  SwsContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  int srcWidth_ = 0;
  int srcHeight_ = 0;
  int dstWidth_ = 0;
  int dstHeight_ = 0;
};

}  // namespace mixta_vp
