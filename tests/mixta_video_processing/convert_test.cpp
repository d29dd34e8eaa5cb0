// Scaling, BGRA conversion and packing of I420 pictures, judged against
// libyuv and against the pictures' own bytes.
#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstring>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "mixta_video_processing/I420Pack.h"
#include "mixta_video_processing/I420Scale.h"
#include "mixta_video_processing/I420ToBGRA.h"
#include "tests/mixta_video_processing/video_test_support.h"

namespace {

using testsupport::GradientPicture;
using testsupport::I420Picture;
using vptest::MakeFrame;
using vptest::PictureOf;

// Source and destination sizes for one scaling case. The BGRA test uses only the source size.
struct SizeCase {
  const char* name;
  int srcWidth;
  int srcHeight;
  int dstWidth;
  int dstHeight;
};

// The odd sizes test the half-resolution chroma planes of I420, rounded up; 321×241, for example,
// has 161×121 chroma.
const std::vector<SizeCase> kScaleCases = {
    {"down", 640, 360, 320, 180}, {"up", 320, 180, 640, 360},   {"same", 640, 360, 640, 360},
    {"odd down", 321, 241, 160, 121}, {"odd up", 175, 143, 353, 287},
};

// Mean absolute difference of two equal-sized byte runs.
double MeanDifference(const uint8_t* a, const uint8_t* b, std::size_t size) {
  double sum = 0;
  // Sums absolute byte differences, so the mean lies between 0 and 255.
  for (std::size_t i = 0; i < size; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(size);
}

// The reference is libyuv's bilinear scale with tightly packed planes, each plane's stride equal
// to its width.
I420Picture LibyuvScaled(const I420Picture& source, int width, int height) {
  I420Picture scaled(width, height);
  libyuv::I420Scale(source.y(), source.width(), source.u(), source.chromaWidth(), source.v(),
                    source.chromaWidth(), source.width(), source.height(), scaled.y(), width,
                    scaled.u(), scaled.chromaWidth(), scaled.v(), scaled.chromaWidth(), width,
                    height, libyuv::kFilterBilinear);
  return scaled;
}

using ScaleTest = vptest::LoggedTest;

TEST_F(ScaleTest, BothFormsScaleLikeLibyuv) {
  for (const SizeCase& c : kScaleCases) {
    SCOPED_TRACE(c.name);
    I420Picture source = GradientPicture(c.srcWidth, c.srcHeight);
    I420Scale fromBuffer;
    I420Scale fromFrame;
    AVFrame* scaled = fromBuffer.Convert(source.data(), c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(scaled->width, c.dstWidth);
    EXPECT_EQ(scaled->height, c.dstHeight);
    const I420Picture ours = PictureOf(scaled);

    const I420Picture reference = LibyuvScaled(source, c.dstWidth, c.dstHeight);
    // Small mean and bounded maximum differences allow for a different but equivalent filter. An
    // equal size must reproduce the source byte for byte.
    EXPECT_LT(MeanDifference(ours.data(), reference.data(), ours.size()), 1.5);
    EXPECT_LE(testsupport::MaxDifference(ours.data(), reference.data(), ours.size()), 24);
    if (c.srcWidth == c.dstWidth && c.srcHeight == c.dstHeight) {
      EXPECT_TRUE(ours.bytes() == source.bytes());
    }

    // A frame with padded lines gives the same picture.
    auto frame = MakeFrame(source, 37);
    // A separate scaler object, so this call builds its own scaler rather than reusing the buffer
    // form's one.
    AVFrame* scaledFrame = fromFrame.Convert(frame.get(), c.dstWidth, c.dstHeight);
    ASSERT_NE(scaledFrame, nullptr);
    EXPECT_TRUE(PictureOf(scaledFrame).bytes() == ours.bytes());
  }
}

// Two buffer converts and one frame convert, all with the same sizes, produce one Init log line,
// so the frame form reuses the scaler built by the buffer form.
TEST_F(ScaleTest, OnlyASizeChangeRebuildsTheScaler) {
  I420Scale scaler;
  I420Picture first = GradientPicture(640, 360, 0);
  I420Picture second = GradientPicture(640, 360, 50);
  ASSERT_NE(scaler.Convert(first.data(), 640, 360, 320, 180), nullptr);
  ASSERT_NE(scaler.Convert(second.data(), 640, 360, 320, 180), nullptr);
  auto frame = MakeFrame(second, 8);
  ASSERT_NE(scaler.Convert(frame.get(), 320, 180), nullptr);
  auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "srcWidth:640 | srcHeight:360 | dstWidth:320 | dstHeight:180");
  EXPECT_EQ(lines[0].file, "src\\convert\\I420ScaleImpl");
  EXPECT_EQ(lines[0].function, "I420ScaleImpl::Init");
  EXPECT_EQ(lines[0].level, 1);

  // The second picture, not the first, came out.
  const I420Picture out = PictureOf(scaler.Convert(second.data(), 640, 360, 320, 180));
  EXPECT_LT(MeanDifference(out.data(), LibyuvScaled(second, 320, 180).data(), out.size()), 1.5);
  EXPECT_GT(MeanDifference(out.data(), LibyuvScaled(first, 320, 180).data(), out.size()), 10.0);

  // A new destination size logs one more line, and repeating it logs none.
  ASSERT_NE(scaler.Convert(second.data(), 640, 360, 160, 90), nullptr);
  ASSERT_NE(scaler.Convert(second.data(), 640, 360, 160, 90), nullptr);
  lines = Log().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "srcWidth:640 | srcHeight:360 | dstWidth:160 | dstHeight:90");
}

TEST_F(ScaleTest, RefusesWhatIsNoI420Picture) {
  I420Scale scaler;
  // A null frame, a null buffer, a BGRA frame, a zero destination width and a negative source
  // width each give nullptr.
  EXPECT_EQ(scaler.Convert(static_cast<AVFrame*>(nullptr), 320, 180), nullptr);
  EXPECT_EQ(scaler.Convert(static_cast<unsigned char*>(nullptr), 640, 360, 320, 180), nullptr);
  vptest::FramePtr bgra(av_frame_alloc());
  bgra->format = AV_PIX_FMT_BGRA;
  bgra->width = 64;
  bgra->height = 64;
  // av_frame_get_buffer returns a negative value on failure, so the test stops there.
  ASSERT_GE(av_frame_get_buffer(bgra.get(), 0), 0);
  EXPECT_EQ(scaler.Convert(bgra.get(), 32, 32), nullptr);
  I420Picture picture = GradientPicture(64, 64);
  EXPECT_EQ(scaler.Convert(picture.data(), 64, 64, 0, 32), nullptr);
  EXPECT_EQ(scaler.Convert(picture.data(), -64, 64, 32, 32), nullptr);
  // Still works afterwards.
  EXPECT_NE(scaler.Convert(picture.data(), 64, 64, 32, 32), nullptr);
}

using BgraTest = vptest::LoggedTest;

TEST_F(BgraTest, ConvertsLikeLibyuvAtTheFramesOwnSize) {
  for (const SizeCase& c : kScaleCases) {
    SCOPED_TRACE(c.name);
    const I420Picture source = GradientPicture(c.srcWidth, c.srcHeight);
    // Lines padded by 16 bytes. The output must keep the frame's own width and height.
    auto frame = MakeFrame(source, 16);
    I420ToBGRA converter;
    AVFrame* bgra = converter.Convert(frame.get());
    ASSERT_NE(bgra, nullptr);
    EXPECT_EQ(bgra->format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(bgra->width, c.srcWidth);
    EXPECT_EQ(bgra->height, c.srcHeight);

    std::vector<uint8_t> reference(static_cast<std::size_t>(c.srcWidth) * c.srcHeight * 4);
    // libyuv's ARGB is stored in memory as B, G, R, A bytes, the same order as FFmpeg's BGRA, so
    // the bytes compare directly.
    libyuv::I420ToARGB(source.y(), source.width(), source.u(), source.chromaWidth(), source.v(),
                       source.chromaWidth(), reference.data(), c.srcWidth * 4, c.srcWidth,
                       c.srcHeight);
    std::vector<uint8_t> ours;
    // The copy goes row by row because linesize[0] may exceed width × 4.
    for (int row = 0; row < c.srcHeight; ++row) {
      const uint8_t* line = bgra->data[0] + static_cast<std::ptrdiff_t>(row) * bgra->linesize[0];
      ours.insert(ours.end(), line, line + c.srcWidth * 4);
    }
    EXPECT_LT(MeanDifference(ours.data(), reference.data(), ours.size()), 2.0);
    EXPECT_LE(testsupport::MaxDifference(ours.data(), reference.data(), ours.size()), 12);
    // Starting at index 3, every fourth byte is alpha and must be opaque.
    for (std::size_t i = 3; i < ours.size(); i += 4) ASSERT_EQ(ours[i], 255) << i;
  }
}

TEST_F(BgraTest, RebuildsOnlyForANewSizeAndRefusesOtherFormats) {
  I420ToBGRA converter;
  auto small = MakeFrame(GradientPicture(64, 48));
  auto large = MakeFrame(GradientPicture(128, 96));
  ASSERT_NE(converter.Convert(small.get()), nullptr);
  ASSERT_NE(converter.Convert(small.get()), nullptr);
  ASSERT_NE(converter.Convert(large.get()), nullptr);
  // Two frames of the same small size and one large frame give two log lines, one per size, with
  // the destination equal to the source.
  EXPECT_EQ(Log().Count("srcWidth:"), 2);
  EXPECT_TRUE(Log().Contains("srcWidth:128 | srcHeight:96 | dstWidth:128 | dstHeight:96"));
  EXPECT_EQ(converter.Convert(nullptr), nullptr);
  vptest::FramePtr nv12(av_frame_alloc());
  nv12->format = AV_PIX_FMT_NV12;
  nv12->width = 64;
  nv12->height = 48;
  ASSERT_GE(av_frame_get_buffer(nv12.get(), 0), 0);
  // NV12, like nullptr, is refused.
  EXPECT_EQ(converter.Convert(nv12.get()), nullptr);
}

// ---- packing ----

TEST(PackTest, GivesExactlyThePlanesBytesWhateverTheLinePadding) {
  struct Case {
    int width;
    int height;
    int padding;
  };
  // Paddings of 0, 64, 13 and 1 and a 1×1 picture, each with the "head" prefix kept.
  for (const Case& c : std::vector<Case>{{640, 360, 0}, {640, 360, 64}, {321, 241, 13},
                                         {7, 5, 1}, {1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.padding);
    const I420Picture picture = GradientPicture(c.width, c.height, 3);
    auto frame = MakeFrame(picture, c.padding);
    std::string out = "head";
    YUV420P_AVFrame2Pack(frame.get(), out);
    // The packed Y, U and V planes are appended with no line padding, so the string grows by
    // exactly the picture's size.
    ASSERT_EQ(out.size(), 4 + picture.size());
    EXPECT_EQ(out.substr(0, 4), "head");
    EXPECT_EQ(std::memcmp(picture.data(), out.data() + 4, picture.size()), 0);
  }
}

TEST(PackTest, LeavesTheOutputAloneForWhatIsNoI420Picture) {
  std::string out = "kept";
  YUV420P_AVFrame2Pack(nullptr, out);
  vptest::FramePtr bgra(av_frame_alloc());
  bgra->format = AV_PIX_FMT_BGRA;
  bgra->width = 16;
  bgra->height = 16;
  ASSERT_GE(av_frame_get_buffer(bgra.get(), 0), 0);
  YUV420P_AVFrame2Pack(bgra.get(), out);
  vptest::FramePtr empty(av_frame_alloc());
  // av_frame_alloc leaves the format unset and no planes, so this frame is refused just like
  // nullptr and BGRA.
  YUV420P_AVFrame2Pack(empty.get(), out);
  EXPECT_EQ(out, "kept");
}

}  // namespace
