// The record a screen capture fills.
#pragma once

#include <cstdint>

struct CaptureFrame {
  std::uint32_t size = 0;       // bytes of image data: width x height x 4
  std::int32_t width = 0;       // pixels per row
  std::int32_t height = 0;      // rows
  std::uint32_t timeStamp = 0;  // milliseconds since the capture object's _startMs
  // B8G8R8A8 pixels, rows without gaps, top row first. Null asks the capture
  // to point it at the capture object's own buffer.
  std::uint8_t* data = nullptr;
  // Bytes that `data` can hold. A capture that needs more is refused rather
  // than written past the buffer's end, with `size` telling what it needs
  // (a display that grew larger than the frames made for it).
  std::uint32_t capacity = 0;
  // Set by Capture: no new image came in time and the previous one was
  // delivered again, byte for byte.
  bool redelivered = false;
};
