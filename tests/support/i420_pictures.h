// Synthetic I420 pictures for the video tests and a measure of how close two
// pictures are. A picture is contiguous: Y, then U, then V, each chroma plane
// (width + 1) / 2 x (height + 1) / 2.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace testsupport {

class I420Picture {
 public:
  I420Picture(int width, int height, uint8_t y = 0, uint8_t u = 128, uint8_t v = 128)
      : width_(width), height_(height), bytes_(ByteCount(width, height)) {
    std::fill(bytes_.begin(), bytes_.begin() + LumaBytes(), y);
    std::fill(bytes_.begin() + LumaBytes(), bytes_.begin() + LumaBytes() + ChromaBytes(), u);
    std::fill(bytes_.begin() + LumaBytes() + ChromaBytes(), bytes_.end(), v);
  }

  static std::size_t ByteCount(int width, int height) {
    return static_cast<std::size_t>(width) * height +
           2 * static_cast<std::size_t>(ChromaWidth(width)) * ChromaHeight(height);
  }
  static int ChromaWidth(int width) { return (width + 1) / 2; }
  static int ChromaHeight(int height) { return (height + 1) / 2; }

  int width() const { return width_; }
  int height() const { return height_; }
  int chromaWidth() const { return ChromaWidth(width_); }
  int chromaHeight() const { return ChromaHeight(height_); }
  std::size_t size() const { return bytes_.size(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  uint8_t* y() { return bytes_.data(); }
  uint8_t* u() { return bytes_.data() + LumaBytes(); }
  uint8_t* v() { return bytes_.data() + LumaBytes() + ChromaBytes(); }
  const uint8_t* y() const { return bytes_.data(); }
  const uint8_t* u() const { return bytes_.data() + LumaBytes(); }
  const uint8_t* v() const { return bytes_.data() + LumaBytes() + ChromaBytes(); }

 private:
  std::size_t LumaBytes() const { return static_cast<std::size_t>(width_) * height_; }
  std::size_t ChromaBytes() const {
    return static_cast<std::size_t>(chromaWidth()) * chromaHeight();
  }

  int width_;
  int height_;
  std::vector<uint8_t> bytes_;
};

// Smooth diagonal ramps in all three planes, shifted by phase.
inline I420Picture GradientPicture(int width, int height, int phase = 0) {
  I420Picture picture(width, height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      picture.y()[static_cast<std::size_t>(row) * width + col] =
          static_cast<uint8_t>(16 + (col * 200 / std::max(width, 1) + row * 20 / std::max(height, 1) + phase) % 220);
    }
  }
  for (int row = 0; row < picture.chromaHeight(); ++row) {
    for (int col = 0; col < picture.chromaWidth(); ++col) {
      const std::size_t at = static_cast<std::size_t>(row) * picture.chromaWidth() + col;
      picture.u()[at] = static_cast<uint8_t>(64 + row * 128 / std::max(picture.chromaHeight(), 1));
      picture.v()[at] = static_cast<uint8_t>(192 - col * 128 / std::max(picture.chromaWidth(), 1));
    }
  }
  return picture;
}

// A desktop-like picture: a gradient background and a bright window with
// text-like stripes whose left edge moves by step pixels a picture.
inline I420Picture MovingPicture(int width, int height, int index, int step = 8) {
  I420Picture picture = GradientPicture(width, height);
  const int windowWidth = width / 3;
  const int left = (index * step) % std::max(width - windowWidth, 1);
  for (int row = height / 4; row < height * 3 / 4; ++row) {
    for (int col = left; col < left + windowWidth && col < width; ++col) {
      const bool stripe = (row / 3 + (col - left) / 2) % 7 == 0;
      picture.y()[static_cast<std::size_t>(row) * width + col] = stripe ? 30 : 230;
    }
  }
  return picture;
}

// Peak signal-to-noise ratio of two planes of equal size, in dB; infinity
// when they are equal.
inline double PlanePsnr(const uint8_t* a, const uint8_t* b, std::size_t size) {
  double squares = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    squares += d * d;
  }
  if (squares == 0) return std::numeric_limits<double>::infinity();
  const double mse = squares / static_cast<double>(size);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline double LumaPsnr(const I420Picture& a, const I420Picture& b) {
  return PlanePsnr(a.y(), b.y(), static_cast<std::size_t>(a.width()) * a.height());
}

// The largest difference between two byte sequences of equal size.
inline int MaxDifference(const uint8_t* a, const uint8_t* b, std::size_t size) {
  int largest = 0;
  for (std::size_t i = 0; i < size; ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  return largest;
}

}  // namespace testsupport
