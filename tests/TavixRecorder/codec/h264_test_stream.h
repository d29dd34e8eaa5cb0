// Helpers for the encoder tests: synthetic screen pictures with a moving mark,
// and a look inside Annex B access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ImageBuffer.h"
#include "codec/MemH264Sample.h"

namespace codec_test {

constexpr int kMarkSize = 16;
constexpr int kMarkTop = 32;
constexpr int kMarkStep = 8;

// A grey screen with a white square whose left edge is at index * kMarkStep.
class ScreenPicture {
 public:
  ScreenPicture(int width, int height, int index, int64_t ptsMs)
      : pixels_(static_cast<std::size_t>(width) * height * 4, 0x80) {
    for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 0xFF;
    const int left = MarkLeft(index);
    for (int row = kMarkTop; row < kMarkTop + kMarkSize && row < height; ++row) {
      for (int col = left; col < left + kMarkSize && col < width; ++col) {
        uint8_t* p = &pixels_[(static_cast<std::size_t>(row) * width + col) * 4];
        p[0] = p[1] = p[2] = 0xFF;
      }
    }
    image_ = std::make_shared<ImageBuffer>(pixels_.data(), width, height, ptsMs);
  }

  static int MarkLeft(int index) { return index * kMarkStep; }
  std::shared_ptr<ImageBuffer> image() const { return image_; }

 private:
  std::vector<uint8_t> pixels_;
  std::shared_ptr<ImageBuffer> image_;
};

// NAL unit types of an Annex B buffer, in order.
inline std::vector<int> NalTypes(const uint8_t* data, std::size_t size) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

inline std::vector<int> NalTypes(const MemH264Sample& sample) {
  return NalTypes(sample.Data(), sample.Size());
}

inline bool Contains(const std::vector<int>& values, int value) {
  for (int v : values) {
    if (v == value) return true;
  }
  return false;
}

constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

}  // namespace codec_test
