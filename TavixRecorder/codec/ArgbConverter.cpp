/*
 * Converts ARGB pictures to NV12 or I420 with libyuv. When the source size differs from the target
 * size, it first box-scales into a per-format scratch image. Both entry points check their
 * arguments, scale if needed, then convert whichever image ScaleIfNeeded names.
 */
#include "codec/ArgbConverter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace {

constexpr int kBadArguments = -1;

bool SizesUsable(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, int dstWidth,
                 int dstHeight) {
  // Rows must hold at least width x 4 bytes; padding beyond that is allowed.
  return src != nullptr && srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0 &&
         srcStride >= srcWidth * 4;
}

}  // namespace

int ArgbConverter::ScaleIfNeeded(std::vector<uint8_t>& scratch, const uint8_t* src,
                                 int srcStride, int srcWidth, int srcHeight, int dstWidth,
                                 int dstHeight, const uint8_t** image, int* imageStride) {
  *image = src;
  *imageStride = srcStride;
  // With equal sizes the source is converted directly, without a copy.
  if (srcWidth == dstWidth && srcHeight == dstHeight) return 0;

  const std::size_t needed =
      static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight) * 4;
  // The scratch grows to the largest target seen and never shrinks; 1280 x 720 needs 3,686,400
  // bytes.
  if (scratch.size() < needed) scratch.resize(needed, 0);
  const int result = libyuv::ARGBScale(src, srcStride, srcWidth, srcHeight, scratch.data(),
                                       dstWidth * 4, dstWidth, dstHeight, libyuv::kFilterBox);
  // On failure the outputs still name the source, but both callers return the error before using
  // them.
  if (result != 0) return result;
  *image = scratch.data();
  *imageStride = dstWidth * 4;
  return 0;
}

int ArgbConverter::ToNV12(const uint8_t* src, int srcStride, int srcWidth, int srcHeight,
                          uint8_t* dstY, int yPitch, uint8_t* dstUV, int uvPitch, int dstWidth,
                          int dstHeight) {
  if (!SizesUsable(src, srcStride, srcWidth, srcHeight, dstWidth, dstHeight) || !dstY ||
      !dstUV) {
    return kBadArguments;
  }
  const uint8_t* image = nullptr;
  int imageStride = 0;
  // The NV12 and I420 paths keep separate scratch images, so each holds its own size.
  const int scaled = ScaleIfNeeded(nv12Scratch_, src, srcStride, srcWidth, srcHeight, dstWidth,
                                   dstHeight, &image, &imageStride);
  if (scaled != 0) return scaled;
  return libyuv::ARGBToNV12(image, imageStride, dstY, yPitch, dstUV, uvPitch, dstWidth,
                            dstHeight);
}

int ArgbConverter::ToI420(const uint8_t* src, int srcStride, int srcWidth, int srcHeight,
                          uint8_t* dstY, int yStride, uint8_t* dstU, int uStride, uint8_t* dstV,
                          int vStride, int dstWidth, int dstHeight) {
  if (!SizesUsable(src, srcStride, srcWidth, srcHeight, dstWidth, dstHeight) || !dstY || !dstU ||
      !dstV) {
    return kBadArguments;
  }
  const uint8_t* image = nullptr;
  int imageStride = 0;
  const int scaled = ScaleIfNeeded(i420Scratch_, src, srcStride, srcWidth, srcHeight, dstWidth,
                                   dstHeight, &image, &imageStride);
  if (scaled != 0) return scaled;
  return libyuv::ARGBToI420(image, imageStride, dstY, yStride, dstU, uStride, dstV, vStride,
                            dstWidth, dstHeight);
}
