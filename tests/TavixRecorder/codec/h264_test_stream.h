// Helpers for the encoder tests: synthetic screen pictures with a moving mark,
// and a look inside Annex B access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ImageBuffer.h"
#include "codec/MemH264Sample.h"
#include "tests/support/annexb.h"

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

using testsupport::Contains;
using testsupport::kNalIdrSlice;
using testsupport::kNalPps;
using testsupport::kNalSps;
using testsupport::NalTypes;

inline std::vector<int> NalTypes(const MemH264Sample& sample) {
  return NalTypes(sample.Data(), sample.Size());
}

}  // namespace codec_test
