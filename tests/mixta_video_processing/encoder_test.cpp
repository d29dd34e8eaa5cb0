// The H.264 encoder: what it gives at once for each picture, its key pictures,
// and what ffprobe and ffmpeg make of the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "mixta_video_processing/I420Pack.h"
#include "mixta_video_processing/VideoDecoder.h"
#include "mixta_video_processing/VideoEncoder.h"
#include "platform/process/process.h"
#include "tests/mixta_video_processing/video_test_support.h"
#include "tests/support/annexb.h"
#include "tests/support/child_process.h"

namespace {

using testsupport::Contains;
using testsupport::I420Picture;
using testsupport::MovingPicture;
using testsupport::NalTypes;
using vptest::EncodedPicture;

constexpr int kPictures = 60;
// 60 pictures at 25 fps with a key picture every 25 means pictures 0, 25 and 50 are keys.
constexpr int kFps = 25;

struct EncodeCase {
  int width;
  int height;
  int bitrate;
  // The luma PSNR of every decoded picture, even the worst one, must exceed this.
  double lumaPsnrFloor;
};

// The name uses only letters and digits, since gtest allows no other characters in parameter
// names. For example, {176, 144, 300} becomes "176x144at300kbps".
std::string CaseName(const ::testing::TestParamInfo<EncodeCase>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "at" +
         std::to_string(info.param.bitrate) + "kbps";
}

class EncoderStreamTest : public vptest::LoggedTest,
                          public ::testing::WithParamInterface<EncodeCase> {};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_P(EncoderStreamTest, EveryPictureComesOutAtOnceAsAConstrainedBaselineStream) {
  const EncodeCase c = GetParam();
  VideoEncoder encoder;
  ASSERT_TRUE(encoder.Init(c.width, c.height, c.bitrate, kFps));
  int width = 0, height = 0, bitrate = 0, fps = 0;
  // GetParam must echo back exactly what Init was given.
  encoder.GetParam(width, height, bitrate, fps);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(bitrate, c.bitrate);
  EXPECT_EQ(fps, kFps);

  std::vector<I420Picture> pictures;
  std::vector<uint8_t> stream;
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    pictures.push_back(MovingPicture(c.width, c.height, i));
    NalData* nals = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(encoder.Encode(pictures.back().data(), static_cast<unsigned>(pictures.back().size()),
                               nals, count));
    // Every picture must give output at once; a count of 0 would mean the encoder holds pictures
    // back.
    ASSERT_GT(count, 0u);
    const std::vector<uint8_t> bytes = vptest::Collect(nals, count).Bytes();
    const std::vector<int> types = NalTypes(bytes.data(), bytes.size());
    ASSERT_EQ(types.size(), count);  // each unit starts with its start code
    // Only pictures 0, 25 and 50 may carry an IDR slice with SPS and PPS. Every other picture
    // carries just a non-IDR slice.
    const bool key = i % 25 == 0;
    EXPECT_EQ(Contains(types, testsupport::kNalIdrSlice), key);
    EXPECT_EQ(Contains(types, testsupport::kNalSps), key);
    EXPECT_EQ(Contains(types, testsupport::kNalPps), key);
    EXPECT_EQ(Contains(types, testsupport::kNalNonIdrSlice), !key);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // A whole good encode must log nothing.
  EXPECT_TRUE(Log().Lines().empty());

  testsupport::TempFolder folder;
  const std::string h264 = folder.path() + "/stream.h264";
  const std::string raw = folder.path() + "/stream.yuv";
  WriteFile(h264, stream);

  const auto probe = platform::process::Run(
      "ffprobe",
      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,profile,width,height,has_b_frames,nb_read_frames", "-of",
       "default=noprint_wrappers=1", h264},
      std::chrono::seconds(60));
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=h264\n"), std::string::npos) << probe.output;
  // ffprobe must see H.264 Constrained Baseline at the case's size, with no B-frames, and count
  // all 60 frames.
  EXPECT_NE(probe.output.find("profile=Constrained Baseline\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=" + std::to_string(c.width) + "\n"), std::string::npos);
  EXPECT_NE(probe.output.find("height=" + std::to_string(c.height) + "\n"), std::string::npos);
  EXPECT_NE(probe.output.find("has_b_frames=0\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("nb_read_frames=60\n"), std::string::npos) << probe.output;

  const auto frameTypes = platform::process::Run(
      "ffprobe",
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of",
       "csv=p=0", h264},
      std::chrono::seconds(60));
  ASSERT_EQ(frameTypes.exitCode, 0) << frameTypes.output;
  // Each decoded frame gives one pict_type line; none may be 'B'.
  EXPECT_EQ(frameTypes.output.find('B'), std::string::npos) << frameTypes.output;

  const auto decode = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", h264, "-f", "rawvideo", "-pix_fmt",
                 "yuv420p", raw},
      std::chrono::seconds(60));
  ASSERT_EQ(decode.exitCode, 0) << decode.output;
  const std::string ffmpegPictures = testsupport::ReadFile(raw);

  // Our decoder, fed one access unit at a time, gives the same bytes.
  std::string ourPictures;
  VideoDecoder decoder;
  // Each access unit ends at a slice NAL unit. unitStart then moves past it, so the SPS and PPS
  // before a key slice belong to that slice's unit.
  std::size_t unitStart = 0;
  const auto units = testsupport::NalUnits(stream.data(), stream.size());
  std::vector<std::vector<uint8_t>> accessUnits;
  for (std::size_t n = 0; n < units.size(); ++n) {
    const bool endsPicture = units[n].type == testsupport::kNalIdrSlice ||
                             units[n].type == testsupport::kNalNonIdrSlice;
    if (endsPicture) {
      const std::size_t end = units[n].offset + units[n].size;
      accessUnits.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unitStart),
                               stream.begin() + static_cast<std::ptrdiff_t>(end));
      unitStart = end;
    }
  }
  // 60 units means exactly one slice per picture.
  ASSERT_EQ(accessUnits.size(), static_cast<std::size_t>(kPictures));
  for (auto& unit : accessUnits) {
    AVFrame* frame = decoder.Decode(unit.data(), static_cast<unsigned>(unit.size()));
    ASSERT_NE(frame, nullptr);
    YUV420P_AVFrame2Pack(frame, ourPictures);
  }
  ASSERT_EQ(ourPictures.size(), ffmpegPictures.size());
  // Our decoder, fed these units, must give the same bytes as ffmpeg for all 60 pictures.
  EXPECT_TRUE(ourPictures == ffmpegPictures);

  const std::size_t pictureBytes = I420Picture::ByteCount(c.width, c.height);
  double worst = 1000;
  for (int i = 0; i < kPictures; ++i) {
    // Each picture takes pictureBytes in the raw file, and its Y plane comes first, so
    // i*pictureBytes is where picture i's luma starts.
    const auto* decoded = reinterpret_cast<const uint8_t*>(ffmpegPictures.data()) + i * pictureBytes;
    worst = std::min(worst, testsupport::PlanePsnr(pictures[i].y(), decoded,
                                                   static_cast<std::size_t>(c.width) * c.height));
  }
  EXPECT_GT(worst, c.lumaPsnrFloor);
}

// The floors fall from 45 dB to 32 dB as the pixel count grows faster than the bit rate.
INSTANTIATE_TEST_SUITE_P(Sizes, EncoderStreamTest,
                         ::testing::Values(EncodeCase{176, 144, 300, 40.0},
                                           EncodeCase{176, 144, 1000, 45.0},
                                           EncodeCase{640, 360, 1000, 36.0},
                                           EncodeCase{1920, 1080, 3000, 32.0}),
                         CaseName);

using EncoderTest = vptest::LoggedTest;

TEST_F(EncoderTest, OddSizeFailsToOpen) {
  VideoEncoder encoder;
  // A width of 321 is odd, so opening fails with one level-1 line that names the size.
  EXPECT_FALSE(encoder.Init(321, 240, 1000, kFps));
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "x264_encoder_open faild width*height:321*240");
  EXPECT_EQ(lines[0].file, "src\\encode\\X264EncoderImpl");
  EXPECT_EQ(lines[0].level, 1);
  // Nothing is encoded afterwards.
  I420Picture picture(321, 240);
  NalData* nals = nullptr;
  // count starts at 7, so the test can see that a failed Encode resets it to 0.
  unsigned int count = 7;
  EXPECT_FALSE(encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(EncoderTest, RefusesPicturesItCannotReadWhole) {
  I420Picture picture = MovingPicture(176, 144, 0);
  const auto whole = static_cast<unsigned>(picture.size());
  NalData* nals = nullptr;
  unsigned int count = 0;

  VideoEncoder unopened;
  // An encoder that was never opened refuses even a whole picture.
  EXPECT_FALSE(unopened.Encode(picture.data(), whole, nals, count));
  EXPECT_EQ(count, 0u);

  VideoEncoder encoder;
  ASSERT_TRUE(encoder.Init(176, 144, 500, kFps));
  struct Case {
    unsigned char* data;
    unsigned int bytes;
    bool encodes;
  };
  // Zero bytes, one byte short, and a null pointer are refused. The exact size and a size 100
  // bytes too large encode.
  const std::vector<Case> cases = {
      {picture.data(), 0, false},     {picture.data(), whole - 1, false},
      {nullptr, whole, false},        {picture.data(), whole, true},
      {picture.data(), whole + 100, true},
  };
  for (const Case& c : cases) {
    // count is set to 99 before each call, so count > 0 tracks success rather than a leftover
    // value.
    count = 99;
    EXPECT_EQ(encoder.Encode(c.data, c.bytes, nals, count), c.encodes) << c.bytes;
    EXPECT_EQ(count > 0, c.encodes) << c.bytes;
  }
  for (const auto& line : Log().Lines()) EXPECT_EQ(line.level, 1) << line.text;
  // Four error lines come from one for the unopened encoder and one for each of the three refused
  // cases.
  EXPECT_EQ(Log().Lines().size(), 4u);
}

TEST_F(EncoderTest, SecondInitStartsANewStreamOfTheNewSize) {
  VideoEncoder encoder;
  ASSERT_TRUE(encoder.Init(176, 144, 300, kFps));
  for (int i = 0; i < 5; ++i) {
    I420Picture picture = MovingPicture(176, 144, i);
    NalData* nals = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count));
  }
  // A second Init replaces size, bit rate and fps, and GetParam shows all four new values.
  ASSERT_TRUE(encoder.Init(320, 240, 600, 30));
  int width = 0, height = 0, bitrate = 0, fps = 0;
  encoder.GetParam(width, height, bitrate, fps);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_EQ(bitrate, 600);
  EXPECT_EQ(fps, 30);
  // The old size is refused now; the new one starts with a key picture.
  I420Picture small = MovingPicture(176, 144, 0);
  NalData* nals = nullptr;
  unsigned int count = 0;
  // A 176x144 picture is now smaller than a 320x240 one needs, so it is refused.
  EXPECT_FALSE(encoder.Encode(small.data(), static_cast<unsigned>(small.size()), nals, count));
  I420Picture picture = MovingPicture(320, 240, 0);
  ASSERT_TRUE(encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count));
  const auto bytes = vptest::Collect(nals, count).Bytes();
  const auto types = NalTypes(bytes.data(), bytes.size());
  EXPECT_TRUE(Contains(types, testsupport::kNalSps));
  EXPECT_TRUE(Contains(types, testsupport::kNalIdrSlice));
  VideoDecoder decoder;
  // The const_cast is needed because Decode takes a non-const pointer.
  AVFrame* frame = decoder.Decode(const_cast<uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
}

// ---- bit rate ----

std::size_t EncodeBytes(VideoEncoder& encoder, int width, int height, int from, int pictures) {
  std::size_t total = 0;
  for (int i = from; i < from + pictures; ++i) {
    I420Picture picture = MovingPicture(width, height, i, 13);
    NalData* nals = nullptr;
    unsigned int count = 0;
    EXPECT_TRUE(encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count));
    // The sum counts every NAL byte of each picture.
    for (unsigned int n = 0; n < count; ++n) total += static_cast<std::size_t>(nals[n].size);
  }
  return total;
}

TEST_F(EncoderTest, ResetBitrateRefusesNothingAboveZeroSilently) {
  VideoEncoder encoder;
  ASSERT_TRUE(encoder.Init(176, 144, 500, kFps));
  Log().Clear();
  // Zero and negative rates are refused without any log line.
  EXPECT_FALSE(encoder.ResetBitrate(0));
  EXPECT_FALSE(encoder.ResetBitrate(-5));
  EXPECT_TRUE(Log().Lines().empty());
}

TEST_F(EncoderTest, ResetBitrateBeforeInitFails) {
  VideoEncoder encoder;
  // Before Init there is no open encoder, so the call fails and logs the rate it was given.
  EXPECT_FALSE(encoder.ResetBitrate(3000));
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ResetBitrate faild:3000");
  EXPECT_EQ(lines[0].level, 1);
}

TEST_F(EncoderTest, LowerBitrateAtLeastHalvesTheNextPictures) {
  const int width = 640, height = 360;
  VideoEncoder encoder;
  ASSERT_TRUE(encoder.Init(width, height, 3000, kFps));
  const std::size_t before = EncodeBytes(encoder, width, height, 0, 50);
  ASSERT_TRUE(encoder.ResetBitrate(300));
  EXPECT_TRUE(Log().Contains("ResetBitrate success:300"));
  int w = 0, h = 0, bitrate = 0, fps = 0;
  encoder.GetParam(w, h, bitrate, fps);
  EXPECT_EQ(bitrate, 300);
  const std::size_t after = EncodeBytes(encoder, width, height, 50, 50);
  // 50 pictures at 300 must take at most half the bytes of the 50 before them at 3000.
  EXPECT_LE(after * 2, before) << "before " << before << " after " << after;
}

}  // namespace
