// Desktop-like pictures for the benchmarks: flat areas, a gradient and a
// window with text-like stripes that moves with the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

// 32-bit pixels, bytes B, G, R, A.
inline std::vector<uint8_t> DesktopPicture(int width, int height, int index) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  const int windowLeft = (index * 24) % (width / 2);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      uint8_t* p = &pixels[(static_cast<std::size_t>(row) * width + col) * 4];
      const bool inWindow = col >= windowLeft && col < windowLeft + width / 3 && row > height / 4 &&
                            row < height * 3 / 4;
      if (inWindow) {
        const bool text = (row / 3 + col / 2 + index) % 7 == 0;
        p[0] = p[1] = p[2] = text ? 20 : 240;
      } else {
        p[0] = static_cast<uint8_t>(row * 255 / height);
        p[1] = static_cast<uint8_t>(col * 255 / width);
        p[2] = 96;
      }
      p[3] = 0xFF;
    }
  }
  return pixels;
}

}  // namespace benchsupport
