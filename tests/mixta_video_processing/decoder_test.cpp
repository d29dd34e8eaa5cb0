// The H.264 decoder: however the stream is cut, the same pictures; garbage and
// reads at the edge of the caller's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mixta_video_processing/I420Pack.h"
#include "mixta_video_processing/VideoDecoder.h"
#include "mixta_video_processing/VideoEncoder.h"
#include "tests/mixta_video_processing/video_test_support.h"
#include "tests/support/annexb.h"
#include "tests/support/guarded_buffer.h"

namespace {

using testsupport::I420Picture;
using testsupport::MovingPicture;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// EncodedStream encodes this many pictures, one access unit each, so both decoders in the first
// test must give exactly 30 pictures.
constexpr int kPictures = 30;

// One encoded access unit a picture.
std::vector<std::vector<uint8_t>> EncodedStream() {
  VideoEncoder encoder;
  // Init takes width, height, bit rate and frames per second, in the order GetParam returns them
  // in the encoder test. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work
  // in functions that return void.
  EXPECT_TRUE(encoder.Init(kWidth, kHeight, 800, 25));
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < kPictures; ++i) {
    I420Picture picture = MovingPicture(kWidth, kHeight, i);
    NalData* nals = nullptr;
    unsigned int count = 0;
    EXPECT_TRUE(encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count));
    // Collect copies every unit's bytes before the next Encode call. Bytes() then joins them into
    // one access unit.
    units.push_back(vptest::Collect(nals, count).Bytes());
  }
  return units;
}

class DecoderTest : public vptest::LoggedTest {
 protected:
  // The bytes come by value because Decode takes a non-const pointer. The helper returns the
  // packed planes of the decoded picture and counts it, or returns an empty string when Decode
  // gave no picture.
  static std::string Decode(VideoDecoder& decoder, std::vector<uint8_t> bytes, int* pictures) {
    std::string packed;
    AVFrame* frame = decoder.Decode(bytes.data(), static_cast<unsigned>(bytes.size()));
    if (frame != nullptr) {
      EXPECT_EQ(frame->width, kWidth);
      EXPECT_EQ(frame->height, kHeight);
      // YUV420P_AVFrame2Pack appends to the string it is given, as the encoder test's loop shows.
      // Here the string starts empty, so it holds just this picture.
      YUV420P_AVFrame2Pack(frame, packed);
      ++*pictures;
    }
    return packed;
  }
};

// The same stream goes to two decoders. One gets whole access units; the other gets each NAL unit
// alone. Both must emit 30 pictures, so parameter-set units fed alone give no picture.
TEST_F(DecoderTest, WholeAccessUnitsAndSingleUnitsGiveTheSamePictures) {
  const auto stream = EncodedStream();
  VideoDecoder whole;
  VideoDecoder single;
  std::string fromWhole, fromSingle;
  int wholePictures = 0, singlePictures = 0;
  for (const auto& unit : stream) {
    fromWhole += Decode(whole, unit, &wholePictures);
    // Each unit is cut out as its own vector from offset to offset plus size.
    for (const auto& nal : testsupport::NalUnits(unit.data(), unit.size())) {
      const std::vector<uint8_t> one(unit.begin() + static_cast<std::ptrdiff_t>(nal.offset),
                                     unit.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size));
      fromSingle += Decode(single, one, &singlePictures);
    }
  }
  EXPECT_EQ(wholePictures, kPictures);
  EXPECT_EQ(singlePictures, kPictures);
  // A plain comparison keeps a failure from printing two strings of several megabytes.
  EXPECT_TRUE(fromWhole == fromSingle);
  // And they are the pictures that went in, give or take the coding.
  ASSERT_EQ(fromWhole.size(), I420Picture::ByteCount(kWidth, kHeight) * kPictures);
  const I420Picture last = MovingPicture(kWidth, kHeight, kPictures - 1);
  const auto* decodedLast = reinterpret_cast<const uint8_t*>(fromWhole.data()) +
                            I420Picture::ByteCount(kWidth, kHeight) * (kPictures - 1);
  // The Y plane comes first in each packed picture, so decodedLast plus kWidth*kHeight bytes
  // covers the last picture's luma. It is compared with the source luma, and coding loss must keep
  // PSNR above 30 dB.
  EXPECT_GT(testsupport::PlanePsnr(last.y(), decodedLast, kWidth * kHeight), 30.0);
}

TEST_F(DecoderTest, GarbageGivesNoPictureAndTheNextKeyPictureDecodes) {
  VideoDecoder decoder;
  // The fixed seed gives the same 3000 bytes on every run.
  std::mt19937 random(7);
  std::vector<uint8_t> garbage(3000);
  for (auto& byte : garbage) byte = static_cast<uint8_t>(random());
  EXPECT_EQ(decoder.Decode(garbage.data(), static_cast<unsigned>(garbage.size())), nullptr);
  EXPECT_TRUE(Log().Contains("error, Error while decoding"));
  for (const auto& line : Log().Lines()) {
    if (line.text == "error, Error while decoding") {
      // Level 1 marks errors here; the "already inited" lines below use level 0.
      EXPECT_EQ(line.level, 1);
      EXPECT_EQ(line.file, "src\\decode\\X264DecodeImpl");
    }
  }
  auto stream = EncodedStream();
  // stream[0] is a key picture with its parameter sets, so the decoder must recover without being
  // rebuilt.
  EXPECT_NE(decoder.Decode(stream[0].data(), static_cast<unsigned>(stream[0].size())), nullptr);
}

TEST_F(DecoderTest, EmptyInputGivesNothing) {
  VideoDecoder decoder;
  unsigned char byte = 0;
  // A null pointer with a nonzero size and a real pointer with zero size both give no picture.
  // Neither may log a decode error.
  EXPECT_EQ(decoder.Decode(nullptr, 100), nullptr);
  EXPECT_EQ(decoder.Decode(&byte, 0), nullptr);
  EXPECT_FALSE(Log().Contains("Error while decoding"));
}

TEST_F(DecoderTest, PacketEndingBeforeAnUnreadablePageDecodes) {
  const auto stream = EncodedStream();
  VideoDecoder decoder;
  for (int i = 0; i < 3; ++i) {
    // The guarded buffer ends exactly at the packet's last byte, so any read past size touches an
    // unreadable page. The same decoder takes units 0 to 2 in order, so each later picture finds
    // its reference.
    testsupport::GuardedBuffer buffer(stream[i].size());
    ASSERT_TRUE(buffer.valid());
    std::memcpy(buffer.data(), stream[i].data(), stream[i].size());
    EXPECT_NE(decoder.Decode(buffer.data(), static_cast<unsigned>(buffer.size())), nullptr);
  }
}

TEST_F(DecoderTest, OnlyCallsAfterTheFirstReportTheOpenDecoder) {
  const auto stream = EncodedStream();
  // This drops any lines logged while encoding, so only the decoder's lines are counted.
  Log().Clear();
  VideoDecoder decoder;
  for (int i = 0; i < 3; ++i) {
    auto unit = stream[i];
    decoder.Decode(unit.data(), static_cast<unsigned>(unit.size()));
    // The first call logs nothing; each later call adds one line. After call i, the count is i: 0,
    // 1, 2.
    EXPECT_EQ(Log().Count("x264 is already inited"), i);
  }
  for (const auto& line : Log().Lines()) {
    EXPECT_EQ(line.text, "x264 is already inited");
    EXPECT_EQ(line.level, 0);
    EXPECT_EQ(line.file, "src\\decode\\X264DecodeImpl");
  }
}

}  // namespace
