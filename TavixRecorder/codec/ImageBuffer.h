// One captured screen picture handed to a video encoder.
#pragma once

#include <cstdint>

struct ImageBuffer {
  ImageBuffer() = default;
  ImageBuffer(uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, int64_t timeMs)
      : data(pixels), width(pixelWidth), height(pixelHeight), pts(timeMs) {}

  // B, G, R, A bytes, rows without gaps (stride width * 4). The pipeline's
  // frame buffer: not owned, valid while the encoder works on it.
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // Capture time in milliseconds.
  int64_t pts = 0;
  // The same image as the picture handed to the encoder just before (the
  // capture found no new one); an encoder may then write a skip picture.
  bool repeatsPrevious = false;
};
