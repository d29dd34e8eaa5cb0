// Where the planes of an I420 picture lie. Chroma planes cover every second
// column and row, rounded up, so odd sizes keep their last column and row.
#pragma once

#include <cstddef>

struct AVFrame;

namespace mixta_vp {

inline int ChromaWidth(int width) { return (width + 1) / 2; }
inline int ChromaHeight(int height) { return (height + 1) / 2; }

// The planes of one contiguous picture: Y, then U, then V, no padding.
struct I420Planes {
  const unsigned char* data[3];
  int stride[3];
};

inline std::size_t ContiguousI420Bytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) +
         2 * static_cast<std::size_t>(ChromaWidth(width)) * static_cast<std::size_t>(ChromaHeight(height));
}

inline I420Planes ContiguousI420(const unsigned char* picture, int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t chroma =
      static_cast<std::size_t>(ChromaWidth(width)) * static_cast<std::size_t>(ChromaHeight(height));
  return I420Planes{{picture, picture + luma, picture + luma + chroma},
                    {width, ChromaWidth(width), ChromaWidth(width)}};
}

// A frame in the planar 4:2:0 layout with its three planes and a size.
bool IsI420Frame(const AVFrame* frame);

I420Planes FramePlanes(const AVFrame* frame);

}  // namespace mixta_vp
