// The libx264 encoder: what it delivers decodes back picture for picture with
// the time stamps it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/FFmpegEncodec.h"
#include "h264_test_stream.h"

namespace {

using codec_test::Contains;
using codec_test::NalTypes;
using codec_test::ScreenPicture;

// Picture i is stamped i * 40 ms, which gives 25 pictures a second and matches the 25 passed to
// ReConfig. For example, picture 30 carries pts 1200.
constexpr int64_t kFrameIntervalMs = 40;

// Holds one frame as Receive read it back, so tests can compare the frame against the picture that
// was encoded.
struct DecodedPicture {
  int64_t pts;
  int width;
  int height;
  // This is compared with ScreenPicture::MarkLeft of the same index, allowing one column either
  // way.
  int markLeft;  // first bright column on a row through the mark, -1 if none
};

// Decodes samples with FFmpeg's own H.264 decoder.
class Decoder {
 public:
  // The packet and frame are allocated even when opening fails. Only opened_ records whether the
  // context exists and avcodec_open2 returned 0, so callers must check opened() before decoding.
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    opened_ = context_ && avcodec_open2(context_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }
  // The class owns three raw FFmpeg pointers that the destructor frees, so a copy would free them
  // twice.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool opened() const { return opened_; }

  // Drops the previous packet's data and allocates a new packet of the sample's size. It copies
  // the bytes and the sample's pts into the packet, so the decoded frame reports that pts. It then
  // collects every frame the decoder has ready. It returns false if allocation, sending or
  // receiving fails.
  bool Decode(const MemH264Sample& sample) {
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(sample.Size())) < 0) return false;
    std::copy(sample.Data(), sample.Data() + sample.Size(), packet_->data);
    packet_->pts = sample.Pts();
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    return Receive();
  }

  // A null packet switches the decoder to draining, which releases the frames it still holds.
  // Without this call after the last Decode, pictures() can come up short.
  bool Drain() {
    if (avcodec_send_packet(context_, nullptr) < 0) return false;
    return Receive();
  }

  const std::vector<DecodedPicture>& pictures() const { return pictures_; }

 private:
  // Loops until the decoder says it needs more input (EAGAIN) or has nothing left (EOF); both
  // count as success. For each frame it scans luma row kMarkTop + kMarkSize / 2 = 40 for the first
  // byte above 200. The grey background stays below that threshold and the white mark goes above
  // it. The row offset uses linesize, because a plane row can be wider than the picture.
  bool Receive() {
    for (;;) {
      const int result = avcodec_receive_frame(context_, frame_);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return false;
      DecodedPicture picture{frame_->pts, frame_->width, frame_->height, -1};
      const int row = codec_test::kMarkTop + codec_test::kMarkSize / 2;
      const uint8_t* luma = frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0];
      for (int col = 0; col < frame_->width; ++col) {
        if (luma[col] > 200) {
          picture.markLeft = col;
          break;
        }
      }
      pictures_.push_back(picture);
      // Releases the frame's buffers before the next avcodec_receive_frame call reuses frame_.
      av_frame_unref(frame_);
    }
  }

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool opened_ = false;
  std::vector<DecodedPicture> pictures_;
};

class FFmpegEncodecTest : public testing::Test {
 protected:
  // Every delivered sample is appended in delivery order, so SamplePts reflects output order.
  // Input and output are given the same size, at 25 fps and 5000 kbps.
  void Configure(int width, int height) {
    encoder_.SetOutputCallback(
        [this](std::shared_ptr<MemH264Sample> sample) { samples_.push_back(std::move(sample)); });
    ASSERT_EQ(0, encoder_.ReConfig(width, height, width, height, 25, 5000));
    ASSERT_TRUE(encoder_.IsReady());
  }

  // Encodes count pictures of the given input size, then flushes.
  void EncodeRecording(int count, int inWidth, int inHeight) {
    // Picture i has its mark at column i * 8 and pts i * 40. Only the first picture asks for a key
    // picture.
    for (int i = 0; i < count; ++i) {
      ScreenPicture picture(inWidth, inHeight, i, i * kFrameIntervalMs);
      ASSERT_EQ(0, encoder_.EncodeFrame(picture.image(), i == 0)) << "picture " << i;
    }
    // Flush pushes out pictures the encoder still holds. Without it the last samples are missing
    // and the pts comparisons fail.
    ASSERT_EQ(0, encoder_.Flush());
  }

  std::vector<int64_t> SamplePts() const {
    std::vector<int64_t> pts;
    for (const auto& sample : samples_) pts.push_back(sample->Pts());
    return pts;
  }

  // Returns the stamps EncodeRecording gave its pictures; for example, 3 gives {0, 40, 80}.
  static std::vector<int64_t> ExpectedPts(int count) {
    std::vector<int64_t> pts;
    for (int i = 0; i < count; ++i) pts.push_back(i * kFrameIntervalMs);
    return pts;
  }

  FFmpegEncodec encoder_;
  std::vector<std::shared_ptr<MemH264Sample>> samples_;
};

TEST_F(FFmpegEncodecTest, FullHdRecordingDecodesBackPictureForPictureWithItsPts) {
  const int kPictures = 75;
  Configure(1920, 1080);
  EncodeRecording(kPictures, 1920, 1080);

  // One sample per picture, each with the time stamp of its own picture.
  ASSERT_EQ(ExpectedPts(kPictures), SamplePts());

  Decoder decoder;
  ASSERT_TRUE(decoder.opened());
  for (const auto& sample : samples_) {
    // A sample needs at least 5 bytes: the four-byte start code plus one NAL header byte.
    ASSERT_GE(sample->Size(), 5u);
    EXPECT_EQ(0, sample->Data()[0]);
    EXPECT_EQ(0, sample->Data()[1]);
    EXPECT_EQ(0, sample->Data()[2]);
    EXPECT_EQ(1, sample->Data()[3]);
    ASSERT_TRUE(decoder.Decode(*sample)) << "pts " << sample->Pts();
  }
  ASSERT_TRUE(decoder.Drain());

  const auto& pictures = decoder.pictures();
  // Equal counts show that the encoder neither dropped nor duplicated a picture.
  ASSERT_EQ(static_cast<std::size_t>(kPictures), pictures.size());
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    // The decoded pts is the packet pts set in Decode, so this also checks the order after the
    // decoder's reordering.
    EXPECT_EQ(i * kFrameIntervalMs, pictures[i].pts);
    EXPECT_EQ(1920, pictures[i].width);
    EXPECT_EQ(1080, pictures[i].height);
    // For example, picture 10 must show its mark starting within one column of 80.
    EXPECT_LE(std::abs(ScreenPicture::MarkLeft(i) - pictures[i].markLeft), 1);
  }
}

// Checks that the first sample carries SPS, PPS and an IDR slice. Any sample with an SPS must also
// hold an IDR, and IDRs must come at most 30 pictures apart.
TEST_F(FFmpegEncodecTest, KeyPicturesCarryTheirParameterSetsAndTheirOwnPts) {
  const int kPictures = 75;
  Configure(320, 240);
  EncodeRecording(kPictures, 320, 240);
  ASSERT_EQ(ExpectedPts(kPictures), SamplePts());

  const auto first = NalTypes(*samples_.front());
  EXPECT_TRUE(Contains(first, codec_test::kNalSps));
  EXPECT_TRUE(Contains(first, codec_test::kNalPps));
  EXPECT_TRUE(Contains(first, codec_test::kNalIdrSlice));

  // Thirty pictures to a group: a key picture at least every 30.
  int lastKey = -1;
  // Because lastKey starts at -1, the first IDR must fall within pictures 0 to 29. A key at 0
  // followed by one at 30 passes, since 30 - 0 = 30.
  for (int i = 0; i < kPictures; ++i) {
    const auto types = NalTypes(*samples_[i]);
    if (Contains(types, codec_test::kNalSps)) {
      EXPECT_TRUE(Contains(types, codec_test::kNalIdrSlice)) << "picture " << i;
    }
    if (Contains(types, codec_test::kNalIdrSlice)) {
      EXPECT_LE(i - lastKey, 30) << "picture " << i;
      lastKey = i;
    } else {
      // NAL type 1 is a non-IDR slice, so this requires exactly one slice in each non-key sample.
      EXPECT_EQ(1, std::count(types.begin(), types.end(), 1)) << "picture " << i;
    }
  }
}

TEST_F(FFmpegEncodecTest, KeyPictureThatEndsARecordingIsDelivered) {
  // Picture 30 opens the second group and is the last one.
  const int kPictures = 31;
  Configure(320, 240);
  EncodeRecording(kPictures, 320, 240);
  ASSERT_EQ(ExpectedPts(kPictures), SamplePts());
  const auto last = NalTypes(*samples_.back());
  EXPECT_TRUE(Contains(last, codec_test::kNalIdrSlice));
  EXPECT_EQ(30 * kFrameIntervalMs, samples_.back()->Pts());
}

TEST_F(FFmpegEncodecTest, PicturesOfAnotherSizeAreScaledToTheOutput) {
  const int kPictures = 10;
  Configure(640, 360);
  // Pictures of 1280x720 are fed to an encoder configured for 640x360, and every decoded picture
  // must come out at 640x360.
  EncodeRecording(kPictures, 1280, 720);
  ASSERT_EQ(ExpectedPts(kPictures), SamplePts());

  Decoder decoder;
  ASSERT_TRUE(decoder.opened());
  for (const auto& sample : samples_) ASSERT_TRUE(decoder.Decode(*sample));
  ASSERT_TRUE(decoder.Drain());
  ASSERT_EQ(static_cast<std::size_t>(kPictures), decoder.pictures().size());
  for (int i = 0; i < kPictures; ++i) {
    EXPECT_EQ(640, decoder.pictures()[i].width);
    EXPECT_EQ(360, decoder.pictures()[i].height);
  }
}

TEST_F(FFmpegEncodecTest, OutputSizeIsTheEncodedSize) {
  // Sizes whose chroma rows are padded in the frame's planes.
  const std::pair<int, int> sizes[] = {{1280, 720}, {1366, 768}, {642, 362}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    // The same encoder_ is reconfigured for each size. Clearing samples_ keeps the previous size's
    // output out of the pts comparison.
    samples_.clear();
    Configure(width, height);
    EncodeRecording(3, width, height);
    ASSERT_EQ(ExpectedPts(3), SamplePts());
    Decoder decoder;
    for (const auto& sample : samples_) ASSERT_TRUE(decoder.Decode(*sample));
    ASSERT_TRUE(decoder.Drain());
    ASSERT_EQ(3u, decoder.pictures().size());
    EXPECT_EQ(width, decoder.pictures()[0].width);
    EXPECT_EQ(height, decoder.pictures()[0].height);
    // Picture 2's mark is at column 2 * 8 = 16.
    EXPECT_LE(std::abs(ScreenPicture::MarkLeft(2) - decoder.pictures()[2].markLeft), 1);
  }
}

TEST_F(FFmpegEncodecTest, ReleaseAndReConfigStartAFreshStream) {
  // An encoder that was never configured still answers 0 here, and so does a repeated Release
  // later.
  EXPECT_EQ(0, encoder_.Release());  // never configured
  Configure(320, 240);
  EncodeRecording(5, 320, 240);
  EXPECT_EQ(0, encoder_.Release());
  EXPECT_FALSE(encoder_.IsReady());
  EXPECT_EQ(0, encoder_.Release());

  samples_.clear();
  Configure(320, 240);
  EncodeRecording(5, 320, 240);
  ASSERT_EQ(ExpectedPts(5), SamplePts());
  // After ReConfig the first sample carries an SPS again, which shows a new stream began.
  EXPECT_TRUE(Contains(NalTypes(*samples_.front()), codec_test::kNalSps));
}

TEST_F(FFmpegEncodecTest, RefusesPicturesItCannotEncode) {
  ScreenPicture picture(320, 240, 0, 0);
  // Before Configure, both EncodeFrame and Flush must fail.
  EXPECT_NE(0, encoder_.EncodeFrame(picture.image(), true));  // not configured
  EXPECT_NE(0, encoder_.Flush());

  Configure(320, 240);
  // A null image, null pixel data and zero width must each be refused without producing a sample.
  EXPECT_NE(0, encoder_.EncodeFrame(nullptr, false));
  EXPECT_NE(0, encoder_.EncodeFrame(std::make_shared<ImageBuffer>(nullptr, 320, 240, 0), false));
  EXPECT_NE(0, encoder_.EncodeFrame(std::make_shared<ImageBuffer>(picture.image()->data, 0, 240, 0),
                                    false));
  EXPECT_TRUE(samples_.empty());
  // The encoder is still usable afterwards.
  EXPECT_EQ(0, encoder_.EncodeFrame(picture.image(), true));
  EXPECT_EQ(0, encoder_.Flush());
  EXPECT_EQ(1u, samples_.size());
}

TEST_F(FFmpegEncodecTest, OddOutputSizeFailsToConfigure) {
  // An odd output size must be rejected, and the encoder must stay not ready.
  EXPECT_NE(0, encoder_.ReConfig(321, 241, 321, 241, 25, 5000));
  EXPECT_FALSE(encoder_.IsReady());
}

}  // namespace
