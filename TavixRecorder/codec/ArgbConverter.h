// ARGB (B, G, R, A bytes) to the encoders' input formats, box-scaling first
// when the picture's size differs from the encoded size.
#pragma once

#include <cstdint>
#include <vector>

class ArgbConverter {
 public:
  // Both return 0 on success, else the failing conversion's result (negative
  // for arguments no conversion can use).
  int ToNV12(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dstY,
             int yPitch, uint8_t* dstUV, int uvPitch, int dstWidth, int dstHeight);
  int ToI420(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dstY,
             int yStride, uint8_t* dstU, int uStride, uint8_t* dstV, int vStride, int dstWidth,
             int dstHeight);

 private:
  // Scales src into scratch at dstWidth x dstHeight (stride dstWidth * 4) when
  // the sizes differ; on return *image and *imageStride name what to convert.
  static int ScaleIfNeeded(std::vector<uint8_t>& scratch, const uint8_t* src, int srcStride,
                           int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                           const uint8_t** image, int* imageStride);

  // One scratch image per target format; each only grows.
  std::vector<uint8_t> nv12Scratch_;
  std::vector<uint8_t> i420Scratch_;
};
