// The ARGB converter in front of both encoders: colours, planes and scaling.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/ArgbConverter.h"

namespace {

// One solid colour and the Y, U and V it must convert to, within kTolerance.
struct Colour {
  const char* name;
  uint8_t r, g, b;
  // Studio-range BT.601, as H.264 players expect from a screen recording.
  int y, u, v;
};

// Black and white sit at 16 and 235 with neutral chroma 128, the studio-range limits; grey 128
// gives Y 126.
const Colour kColours[] = {
    {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
    {"red", 255, 0, 0, 82, 90, 240},       {"green", 0, 255, 0, 145, 54, 34},
    {"blue", 0, 0, 255, 41, 240, 110},     {"grey", 128, 128, 128, 126, 128, 128},
    {"yellow", 255, 255, 0, 210, 16, 146},
};

// Each expected sample may be off by up to 2 levels either way.
constexpr int kTolerance = 2;

// Bytes go B, G, R, A in memory, the order of a little-endian 0xAARRGGBB pixel, with alpha always
// opaque.
std::vector<uint8_t> SolidArgb(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> image(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.size(); i += 4) {
    image[i] = b;
    image[i + 1] = g;
    image[i + 2] = r;
    image[i + 3] = 0xFF;
  }
  return image;
}

// Planes with strides wider than the picture, so a converter that writes with
// the wrong stride shows in the padding.
struct I420Planes {
  static constexpr uint8_t kPadding = 0xAB;
  // Chroma planes are half size, rounded up. For w = 64, h = 36 and extra = 16, the Y stride is 80
  // and the chroma stride 32 + 16 = 48 over 18 rows. Every byte starts as kPadding.
  I420Planes(int w, int h, int extra)
      : width(w), height(h), yStride(w + extra), cStride((w + 1) / 2 + extra),
        y(static_cast<std::size_t>(yStride) * h, kPadding),
        u(static_cast<std::size_t>(cStride) * ((h + 1) / 2), kPadding),
        v(static_cast<std::size_t>(cStride) * ((h + 1) / 2), kPadding) {}
  int width, height, yStride, cStride;
  std::vector<uint8_t> y, u, v;
};

struct Nv12Planes {
  static constexpr uint8_t kPadding = 0xAB;
  // Y and interleaved UV share one pitch; UV has half the rows, rounded up, each holding U,V pairs
  // across the full width.
  Nv12Planes(int w, int h, int pitch_)
      : width(w), height(h), pitch(pitch_),
        y(static_cast<std::size_t>(pitch) * h, kPadding),
        uv(static_cast<std::size_t>(pitch) * ((h + 1) / 2), kPadding) {}
  int width, height, pitch;
  std::vector<uint8_t> y, uv;
};

void ExpectNear(int expected, int actual, const char* what, const char* colour) {
  EXPECT_LE(std::abs(expected - actual), kTolerance)
      << colour << " " << what << ": expected about " << expected << ", got " << actual;
}

TEST(ArgbConverterColours, I420MatchesStudioRangeForEachColour) {
  for (const Colour& c : kColours) {
    const int w = 64, h = 36;
    auto image = SolidArgb(w, h, c.r, c.g, c.b);
    I420Planes out(w, h, 16);
    ArgbConverter converter;
    // The last two arguments are the output size; here it equals the input, so no scaling takes
    // place. A result of 0 means success.
    ASSERT_EQ(0, converter.ToI420(image.data(), w * 4, w, h, out.y.data(), out.yStride,
                                  out.u.data(), out.cStride, out.v.data(), out.cStride, w, h));
    ExpectNear(c.y, out.y[0], "Y", c.name);
    // The last Y sample of the last row, at row h - 1 and column w - 1 of the padded plane.
    ExpectNear(c.y, out.y[static_cast<std::size_t>(out.yStride) * (h - 1) + w - 1], "Y", c.name);
    ExpectNear(c.u, out.u[0], "U", c.name);
    ExpectNear(c.v, out.v[0], "V", c.name);
    // The last chroma sample: row 17, column 31 for the 64 x 36 picture.
    ExpectNear(c.u, out.u[static_cast<std::size_t>(out.cStride) * (h / 2 - 1) + w / 2 - 1], "U",
               c.name);
  }
}

TEST(ArgbConverterColours, Nv12InterleavesUThenVForEachColour) {
  for (const Colour& c : kColours) {
    const int w = 64, h = 36;
    auto image = SolidArgb(w, h, c.r, c.g, c.b);
    // Pitch 96 leaves 32 bytes of padding after each 64-byte row.
    Nv12Planes out(w, h, 96);
    ArgbConverter converter;
    ASSERT_EQ(0, converter.ToNV12(image.data(), w * 4, w, h, out.y.data(), out.pitch,
                                  out.uv.data(), out.pitch, w, h));
    ExpectNear(c.y, out.y[0], "Y", c.name);
    ExpectNear(c.u, out.uv[0], "U", c.name);
    ExpectNear(c.v, out.uv[1], "V", c.name);
    // The last U,V pair of the last chroma row starts at column w - 2, 62 here, with V one byte
    // after U.
    const std::size_t lastPair = static_cast<std::size_t>(out.pitch) * (h / 2 - 1) + w - 2;
    ExpectNear(c.u, out.uv[lastPair], "U", c.name);
    ExpectNear(c.v, out.uv[lastPair + 1], "V", c.name);
  }
}

TEST(ArgbConverterPlanes, WritesOnlyInsideTheStrides) {
  const int w = 40, h = 20;
  auto image = SolidArgb(w, h, 255, 255, 255);
  // Extra 24 gives a Y stride of 64, so columns 40 to 63 of each Y row must stay padding, and
  // chroma columns 20 to 43 likewise.
  I420Planes i420(w, h, 24);
  ArgbConverter converter;
  ASSERT_EQ(0, converter.ToI420(image.data(), w * 4, w, h, i420.y.data(), i420.yStride,
                                i420.u.data(), i420.cStride, i420.v.data(), i420.cStride, w, h));
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < i420.yStride; ++col) {
      const uint8_t value = i420.y[static_cast<std::size_t>(row) * i420.yStride + col];
      if (col < w) {
        ExpectNear(235, value, "Y", "white");
      } else {
        ASSERT_EQ(I420Planes::kPadding, value) << "row " << row << " col " << col;
      }
    }
  }
  // Only the chroma padding is checked here; chroma values inside the picture are left to the
  // colour tests.
  for (int row = 0; row < h / 2; ++row) {
    for (int col = w / 2; col < i420.cStride; ++col) {
      ASSERT_EQ(I420Planes::kPadding, i420.u[static_cast<std::size_t>(row) * i420.cStride + col]);
      ASSERT_EQ(I420Planes::kPadding, i420.v[static_cast<std::size_t>(row) * i420.cStride + col]);
    }
  }
}

// Left half red, right half blue.
std::vector<uint8_t> SplitArgb(int width, int height) {
  std::vector<uint8_t> image(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      uint8_t* p = &image[(static_cast<std::size_t>(row) * width + col) * 4];
      // Columns below width / 2 are red and the rest blue; bytes are B, G, R, A.
      const bool left = col < width / 2;
      p[0] = left ? 0 : 255;
      p[1] = 0;
      p[2] = left ? 255 : 0;
      p[3] = 0xFF;
    }
  }
  return image;
}

struct ScaleCase {
  int srcWidth, srcHeight, dstWidth, dstHeight;
};

TEST(ArgbConverterScaling, ScalesToTheOutputSizeKeepingTheLayout) {
  // Upscaling by 1.5, downscaling by 2, a non-integer 1366 x 768 to 1920 x 1080, and 640 x 480 to
  // 320 x 180, which also changes the aspect ratio.
  const ScaleCase cases[] = {
      {1280, 720, 1920, 1080}, {3840, 2160, 1920, 1080}, {1366, 768, 1920, 1080}, {640, 480, 320, 180}};
  for (const ScaleCase& s : cases) {
    SCOPED_TRACE(testing::Message() << s.srcWidth << "x" << s.srcHeight << " -> " << s.dstWidth
                                    << "x" << s.dstHeight);
    auto image = SplitArgb(s.srcWidth, s.srcHeight);
    // Tight planes: no extra I420 stride, and an NV12 pitch equal to the width.
    I420Planes i420(s.dstWidth, s.dstHeight, 0);
    Nv12Planes nv12(s.dstWidth, s.dstHeight, s.dstWidth);
    ArgbConverter converter;
    ASSERT_EQ(0, converter.ToI420(image.data(), s.srcWidth * 4, s.srcWidth, s.srcHeight,
                                  i420.y.data(), i420.yStride, i420.u.data(), i420.cStride,
                                  i420.v.data(), i420.cStride, s.dstWidth, s.dstHeight));
    ASSERT_EQ(0, converter.ToNV12(image.data(), s.srcWidth * 4, s.srcWidth, s.srcHeight,
                                  nv12.y.data(), nv12.pitch, nv12.uv.data(), nv12.pitch,
                                  s.dstWidth, s.dstHeight));
    const std::size_t lastRow = static_cast<std::size_t>(s.dstHeight - 1);
    // Far from the edge both halves keep their colour in the last row too.
    ExpectNear(82, i420.y[lastRow * i420.yStride + 4], "Y", "red");
    ExpectNear(41, i420.y[lastRow * i420.yStride + s.dstWidth - 5], "Y", "blue");
    ExpectNear(82, nv12.y[lastRow * nv12.pitch + 4], "Y", "red");
    ExpectNear(41, nv12.y[lastRow * nv12.pitch + s.dstWidth - 5], "Y", "blue");
    // The edge stays in the middle.
    ExpectNear(82, i420.y[s.dstWidth / 2 - 3], "Y", "red");
    ExpectNear(41, i420.y[s.dstWidth / 2 + 2], "Y", "blue");
  }
}

TEST(ArgbConverterScaling, ScratchImageSurvivesShrinkingAndGrowingAgain) {
  // One converter serves every case, so its scratch image goes from 400 x 300 down to 40 x 30,
  // then up to 800 x 600, past its first size.
  ArgbConverter converter;
  const ScaleCase cases[] = {{100, 100, 400, 300}, {100, 100, 40, 30}, {100, 100, 800, 600}};
  for (const ScaleCase& s : cases) {
    auto image = SolidArgb(s.srcWidth, s.srcHeight, 0, 255, 0);
    I420Planes out(s.dstWidth, s.dstHeight, 0);
    ASSERT_EQ(0, converter.ToI420(image.data(), s.srcWidth * 4, s.srcWidth, s.srcHeight,
                                  out.y.data(), out.yStride, out.u.data(), out.cStride,
                                  out.v.data(), out.cStride, s.dstWidth, s.dstHeight));
    // The last Y sample must be green (145) at every size.
    ExpectNear(145, out.y.back(), "Y", "green");
  }
}

TEST(ArgbConverterArguments, RefusesWhatNoConversionCanUse) {
  // A zeroed 16 x 16 picture with planes of exactly the needed sizes.
  uint8_t pixels[16 * 16 * 4] = {};
  uint8_t y[16 * 16], u[8 * 8], v[8 * 8], uv[16 * 8];
  ArgbConverter converter;
  // In turn, each of these gives a non-zero result: no source, zero source width, negative output
  // height, a source stride of 32 below the 16 x 4 = 64 a row needs, no Y plane, no UV plane, and
  // zero output width. The final call, with every argument usable, returns 0.
  EXPECT_NE(0, converter.ToI420(nullptr, 64, 16, 16, y, 16, u, 8, v, 8, 16, 16));
  EXPECT_NE(0, converter.ToI420(pixels, 64, 0, 16, y, 16, u, 8, v, 8, 16, 16));
  EXPECT_NE(0, converter.ToI420(pixels, 64, 16, 16, y, 16, u, 8, v, 8, 16, -4));
  EXPECT_NE(0, converter.ToI420(pixels, 32, 16, 16, y, 16, u, 8, v, 8, 16, 16));
  EXPECT_NE(0, converter.ToI420(pixels, 64, 16, 16, nullptr, 16, u, 8, v, 8, 16, 16));
  EXPECT_NE(0, converter.ToNV12(pixels, 64, 16, 16, y, 16, nullptr, 16, 16, 16));
  EXPECT_NE(0, converter.ToNV12(pixels, 64, 16, 16, y, 16, uv, 16, 0, 16));
  EXPECT_EQ(0, converter.ToNV12(pixels, 64, 16, 16, y, 16, uv, 16, 16, 16));
}

}  // namespace
