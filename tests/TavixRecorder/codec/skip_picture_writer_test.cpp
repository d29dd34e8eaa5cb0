// Skip pictures joined to real libx264 output: FFmpeg decodes the stream
// without a warning and each skip picture decodes to the picture before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "codec/FFmpegEncodec.h"
#include "codec/SkipPictureWriter.h"
#include "h264_test_stream.h"
#include "tests/support/child_process.h"
#include "tests/support/decoded_pictures.h"

namespace {

// The configured picture size for libx264 and every writer. In macroblocks it is 22 columns by 13
// rows, because the last row is only half inside the picture.
constexpr int kWidth = 352;
constexpr int kHeight = 200;  // not a whole number of macroblock rows
// With a group of 30, the 45 pictures include a second key frame at picture 30. Picture 30 is
// even, so a skip picture follows both key frames.
constexpr int kFrames = 45;

// One libx264 configuration. Its name also becomes the gtest case name, so it must be a valid
// identifier.
struct EncoderCase {
  const char* name;
  const char* profile;
  const char* x264Params;  // "" for none
};

// Packets of a moving picture encoded with libx264 through libavcodec.
std::vector<std::vector<uint8_t>> EncodeMovingPicture(const EncoderCase& settings) {
  // Stays empty if libx264 cannot be found, and the caller's count assertion reports that.
  std::vector<std::vector<uint8_t>> packets;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return packets;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = kWidth;
  context->height = kHeight;
  context->time_base = AVRational{1, 1000};
  context->framerate = AVRational{25, 1};
  context->gop_size = 30;
  // With no B-frames, each packet is one picture in display order. So a skip picture appended
  // after packet n decodes right after picture n.
  context->max_b_frames = 0;
  context->bit_rate = 1000000;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  av_opt_set(context->priv_data, "preset", "medium", 0);
  av_opt_set(context->priv_data, "profile", settings.profile, 0);
  // An empty string leaves the option unset instead of passing it an empty value.
  if (*settings.x264Params) av_opt_set(context->priv_data, "x264-params", settings.x264Params, 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(context, codec, nullptr) == 0) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 32);
    // Moves every packet the encoder has ready into the list. It runs after each frame and again
    // after the flush, because libx264 may hold pictures back before emitting them.
    auto drain = [&] {
      while (avcodec_receive_packet(context, packet) == 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
    };
    for (int n = 0; n < kFrames; ++n) {
      // The encoder may still reference the previous buffer, so the frame is made writable before
      // being overwritten.
      av_frame_make_writable(frame);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // A luma ramp that moves by 7 per picture, so no two consecutive pictures are alike. For
          // example, pixel (0,0) is 0, then 7, then 14.
          frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + y + n * 7) & 0xFF);
        }
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < kHeight / 2; ++y) {
          for (int x = 0; x < kWidth / 2; ++x) {
            // Half-size chroma planes hold 128 plus (x*plane + n) masked to 0..31, so they also
            // change with every picture.
            frame->data[plane][y * frame->linesize[plane] + x] =
                static_cast<uint8_t>(128 + ((x * plane + n) & 31));
          }
        }
      }
      // 40 ms per picture in the 1/1000 time base matches the 25 fps frame rate.
      frame->pts = n * 40;
      avcodec_send_frame(context, frame);
      drain();
    }
    // A null frame starts the flush, and the drain after it collects the pictures that were still
    // held.
    avcodec_send_frame(context, nullptr);
    drain();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return packets;
}

// The stream in a file of the folder, decoded by the real ffmpeg.
testsupport::DecodedPictures DecodeWithFfmpeg(const std::string& folder,
                                              const std::vector<uint8_t>& stream) {
  const std::string input = folder + "/stream.h264";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it
  // before ffmpeg reads the file.
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  return testsupport::DecodePictures(input, folder + "/frames.md5");
}

class SkipPictureWriterTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(SkipPictureWriterTest, SkipPicturesDecodeToThePictureBeforeThem) {
  const auto packets = EncodeMovingPicture(GetParam());
  // Expects exactly one packet per input frame. Any other count means libx264 was missing or
  // pictures were lost in draining.
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));

  // A skip picture after every other encoded picture, the key frames
  // included; a second one in a row is refused.
  SkipPictureWriter writer(kWidth, kHeight);
  std::vector<uint8_t> stream;
  std::vector<bool> isSkip;
  for (std::size_t n = 0; n < packets.size(); ++n) {
    // Observe runs before CanWrite, so the writer has seen each picture, parameter sets included,
    // before it is asked for a skip picture.
    writer.Observe(packets[n].data(), packets[n].size());
    stream.insert(stream.end(), packets[n].begin(), packets[n].end());
    isSkip.push_back(false);
    // Even n means after packets 0, 2, …, 44. That gives 23 skip pictures and 68 pictures in the
    // stream.
    if (n % 2 == 0) {
      ASSERT_TRUE(writer.CanWrite()) << n;
      const auto skip = writer.Write();
      ASSERT_FALSE(skip.empty());
      stream.insert(stream.end(), skip.begin(), skip.end());
      isSkip.push_back(true);
      // Right after a skip picture the writer refuses, and Write returns an empty vector instead
      // of a second skip.
      EXPECT_FALSE(writer.CanWrite());
      EXPECT_TRUE(writer.Write().empty());
    }
  }

  testsupport::TempFolder folder;
  const testsupport::DecodedPictures decoded = DecodeWithFfmpeg(folder.path(), stream);
  EXPECT_EQ(decoded.exitCode, 0) << decoded.messages;
  EXPECT_EQ(decoded.messages, "");
  // isSkip has one entry per picture in stream order, so it must match the md5 list one to one.
  ASSERT_EQ(decoded.md5s.size(), isSkip.size());
  // Picture 0 has nothing before it. From picture 1 on, skip pictures must equal the previous
  // picture, and real pictures must differ from it because of the moving ramp.
  for (std::size_t n = 1; n < isSkip.size(); ++n) {
    if (isSkip[n]) {
      EXPECT_EQ(decoded.md5s[n], decoded.md5s[n - 1]) << "skip picture " << n;
    } else {
      EXPECT_NE(decoded.md5s[n], decoded.md5s[n - 1]) << "picture " << n;
    }
  }
}

// The cases vary entropy coding, profile, quantiser, and the frame-number length with 16
// references.
INSTANTIATE_TEST_SUITE_P(
    Encoders, SkipPictureWriterTest,
    ::testing::Values(EncoderCase{"CabacWeightedPrediction", "main", ""},
                      EncoderCase{"CavlcBaseline", "baseline", ""},
                      EncoderCase{"CavlcWeightedPrediction", "main", "cabac=0"},
                      EncoderCase{"CabacLowQuantiser", "main", "qp=2"},
                      EncoderCase{"LongFrameNumbers", "main", "keyint=600:ref=16"}),
    [](const ::testing::TestParamInfo<EncoderCase>& param) { return std::string(param.param.name); });

TEST(SkipPictureWriter, WritesNothingBeforeItHasSeenAPicture) {
  SkipPictureWriter writer(kWidth, kHeight);
  EXPECT_FALSE(writer.CanWrite());
  EXPECT_TRUE(writer.Write().empty());
  // These bytes do not form a usable picture, so observing them must leave the writer unready.
  const uint8_t garbage[] = {0, 0, 0, 1, 0x67, 0xFF, 0, 0, 1, 0x68, 0x00};
  writer.Observe(garbage, sizeof garbage);
  EXPECT_FALSE(writer.CanWrite());
}

// Exp-Golomb and plain bits of a parameter set or slice header made by hand.
class HeaderBits {
 public:
  // Appends the low count bits of value, most significant first. For example, Bits(5, 3) adds 1,
  // 0, 1.
  HeaderBits& Bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  // Exp-Golomb code: length zero bits, then value + 1 in length + 1 bits. For example, Ue(3): 4 is
  // 100 in binary, length is 2, giving 00100.
  HeaderBits& Ue(uint64_t value) {
    int length = 0;
    while (((value + 1) >> (length + 1)) != 0) ++length;
    return Bits(0, length).Bits(value + 1, length + 1);
  }
  // Maps positive v to 2v - 1 and the rest to -2v, so Se(1) is Ue(1) and Se(-1) is Ue(2).
  HeaderBits& Se(int64_t value) { return Ue(value > 0 ? uint64_t(value) * 2 - 1 : uint64_t(-value) * 2); }

  // The NAL unit with a 4-byte start code, emulation prevention included.
  std::vector<uint8_t> Nal(uint8_t header) const {
    // Works on a copy, so calling Nal leaves the collected bits unchanged.
    std::vector<bool> bits = bits_;
    bits.push_back(true);  // stop bit
    while (bits.size() % 8 != 0) bits.push_back(false);
    // The header byte is written as given and does not count toward the run of zero bytes.
    std::vector<uint8_t> nal{0, 0, 0, 1, header};
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (std::size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits[i + b]);
      // After two zero bytes, any byte from 0 to 3 gets a 3 inserted before it. For example, 00 00
      // 01 becomes 00 00 03 01.
      if (zeros >= 2 && byte <= 3) {
        nal.push_back(3);
        // The inserted 3 ends the run of zeros. The current byte then starts a new run if it is
        // itself zero.
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      nal.push_back(byte);
    }
    return nal;
  }

 private:
  std::vector<bool> bits_;
};

// The values of a hand-made main-profile stream of kWidth x kHeight that a
// case changes; the others are those libx264 writes.
struct StreamValues {
  // The cases below fill these fields by aggregate initialisation, so their order matters.
  uint64_t log2MaxFrameNumMinus4 = 0;
  // (352 + 15) / 16 - 1 = 21.
  uint64_t widthInMbsMinus1 = (kWidth + 15) / 16 - 1;
  // (200 + 15) / 16 - 1 = 12, meaning 13 macroblock rows.
  uint64_t heightInMbsMinus1 = (kHeight + 15) / 16 - 1;
  int64_t initQpMinus26 = 0;
  uint64_t ppsSpsId = 0;
  bool cabac = false;
};

// Parameter sets and an IDR slice header, as one access unit.
std::vector<uint8_t> HandMadeKeyFrame(const StreamValues& v) {
  HeaderBits sps;
  // Only the frame-number length and the two macroblock sizes vary here; every other field is
  // fixed.
  sps.Bits(77, 8).Bits(30, 16).Ue(0).Ue(v.log2MaxFrameNumMinus4).Ue(0).Ue(2).Ue(1).Bits(0, 1);
  sps.Ue(v.widthInMbsMinus1).Ue(v.heightInMbsMinus1).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1);
  HeaderBits pps;
  // The sequence set id this picture set refers to, and the entropy-coding flag, come from the
  // case.
  pps.Ue(0).Ue(v.ppsSpsId).Bits(v.cabac, 1).Bits(0, 1).Ue(0).Ue(0).Ue(0).Bits(0, 1).Bits(0, 2);
  pps.Se(v.initQpMinus26).Se(0).Se(0).Bits(1, 1).Bits(0, 1).Bits(0, 1);
  // Values above 12 fall back to 4 bits, so a slice header can still be built for the out-of-range
  // cases. For example, 0 gives 4 bits and 12 gives 16.
  const int frameNumBits = v.log2MaxFrameNumMinus4 <= 12 ? int(v.log2MaxFrameNumMinus4) + 4 : 4;
  HeaderBits slice;
  slice.Ue(0).Ue(7).Ue(0).Bits(0, frameNumBits).Ue(0).Bits(0, 6).Bits(0x5A5A5A, 24);
  std::vector<uint8_t> unit = sps.Nal(0x67);
  // Sequence set, picture set and IDR slice are joined in that order.
  for (const auto& nal : {pps.Nal(0x68), slice.Nal(0x65)}) unit.insert(unit.end(), nal.begin(), nal.end());
  return unit;
}

// Parameter sets outside the standard's limits or the configured picture
// size are not spoken, so the encoder codes every picture itself; none of
// them may overflow, shift by a negative count or take long to refuse.
TEST(SkipPictureWriter, RefusesParameterSetsOutsideTheStandardOrThePictureSize) {
  struct Case {
    const char* name;
    StreamValues values;
    bool spoken;
  } cases[] = {
      {"as libx264 writes it", {}, true},
      {"as libx264 writes it, arithmetic coded", {0, 21, 12, 0, 0, true}, true},
      {"frame number length negative as a signed number", {0xFFFFFFF0u, 21, 12, 0, 0}, false},
      {"frame number length one past the limit", {13, 21, 12, 0, 0}, false},
      {"initial QP offset near 2^31", {0, 21, 12, 0x7FFFFFFF, 0}, false},
      {"initial QP offset one past the limit", {0, 21, 12, 26, 0}, false},
      {"width near 2^31 macroblocks", {0, 0x7FFFFFFF, 12, 0, 0}, false},
      {"ten thousand macroblocks square", {0, 9999, 9999, 0, 0}, false},
      {"ten thousand macroblocks square, arithmetic coded", {0, 9999, 9999, 0, 0, true}, false},
      {"one macroblock wider than configured", {0, 22, 12, 0, 0}, false},
      {"picture set of another sequence set", {0, 21, 12, 0, 1}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh writer, so no case sees another's parameter sets.
    SkipPictureWriter writer(kWidth, kHeight);
    const std::vector<uint8_t> unit = HandMadeKeyFrame(c.values);
    writer.Observe(unit.data(), unit.size());
    // KnowsStream, CanWrite and Write must all agree, so a refused stream never yields a skip
    // picture.
    EXPECT_EQ(writer.KnowsStream(), c.spoken) << c.name;
    EXPECT_EQ(writer.CanWrite(), c.spoken) << c.name;
    EXPECT_EQ(writer.Write().empty(), !c.spoken) << c.name;
  }
}

TEST(SkipPictureWriter, ASizeBeyondTheStandardIsNeverSpoken) {
  // 1056 macroblocks is exactly the configured width of 16896 pixels. The refusal can only come
  // from the standard's limit, not from a size mismatch.
  SkipPictureWriter writer(16 * 1056, 16);
  StreamValues values;
  values.widthInMbsMinus1 = 1055;
  values.heightInMbsMinus1 = 0;
  const std::vector<uint8_t> unit = HandMadeKeyFrame(values);
  writer.Observe(unit.data(), unit.size());
  EXPECT_FALSE(writer.KnowsStream());
  EXPECT_TRUE(writer.Write().empty());
}

// A recording whose capture repeats every other image and then shows a still
// screen: picture k of the input shows image imageOf[k].
struct RepeatingRecording {
  std::vector<std::shared_ptr<MemH264Sample>> samples;
  std::vector<int> imageOf;
};

constexpr int kRecordingPictures = 100;

// Returns with no samples if ReConfig fails, and the callers' count assertions report that.
RepeatingRecording EncodeRepeatingRecording(bool skipPictures) {
  RepeatingRecording recording;
  FFmpegEncodec encoder;
  encoder.SetSkipPictures(skipPictures);
  encoder.SetOutputCallback(
      [&](std::shared_ptr<MemH264Sample> sample) { recording.samples.push_back(std::move(sample)); });
  if (encoder.ReConfig(320, 240, 320, 240, 25, 5000) != 0) return recording;
  int image = 0;
  for (int k = 0; k < kRecordingPictures; ++k) {
    // Odd pictures below 60 repeat the previous one, and every picture from 60 on repeats. The
    // images run 0, 0, 1, 1, …, 29, 29, then stay at 29.
    const bool repeat = k > 0 && (k < 60 ? k % 2 == 1 : true);
    if (!repeat && k > 0) ++image;
    recording.imageOf.push_back(image);
    codec_test::ScreenPicture picture(320, 240, image, k * 20);
    picture.image()->repeatsPrevious = repeat;
    // Only the first picture passes true.
    EXPECT_EQ(0, encoder.EncodeFrame(picture.image(), k == 0));
  }
  EXPECT_EQ(0, encoder.Flush());
  return recording;
}

bool IsSkipPicture(const MemH264Sample& sample) {
  return testsupport::IsSkipPicture(sample.Data(), sample.Size());
}

std::vector<uint8_t> Concatenate(const std::vector<std::shared_ptr<MemH264Sample>>& samples) {
  std::vector<uint8_t> stream;
  // Joins the samples in output order into one stream for ffmpeg.
  for (const auto& sample : samples) stream.insert(stream.end(), sample->Data(), sample->Data() + sample->Size());
  return stream;
}

TEST(FFmpegEncodecSkipPictures, RepeatedImagesBecomeSkipPicturesWithTheSamePtsAndKeyFrames) {
  const RepeatingRecording recording = EncodeRepeatingRecording(true);
  // Expects one sample per input picture, whether or not it is a skip picture.
  ASSERT_EQ(recording.samples.size(), static_cast<std::size_t>(kRecordingPictures));

  int skipPictures = 0;
  for (int k = 0; k < kRecordingPictures; ++k) {
    const MemH264Sample& sample = *recording.samples[k];
    EXPECT_EQ(sample.Pts(), k * 20) << k;
    // A sample counts as a key frame if it holds an IDR slice, NAL type 5.
    const bool keyFrame = codec_test::Contains(codec_test::NalTypes(sample), 5);
    // A key frame every 30 written pictures, repeat or not.
    if (k % 30 == 0) {
      EXPECT_TRUE(keyFrame) << k;
    }
    if (IsSkipPicture(sample)) {
      ++skipPictures;
      EXPECT_NE(k % 30, 0) << k;
      EXPECT_EQ(recording.imageOf[k], recording.imageOf[k - 1]) << k;
      EXPECT_FALSE(IsSkipPicture(*recording.samples[k - 1])) << "two in a row at " << k;
    }
  }
  // Every repeat that may be one is one, apart from those while libx264
  // still holds its first pictures back.
  EXPECT_GT(skipPictures, 30);

  testsupport::TempFolder folder;
  const testsupport::DecodedPictures decoded = DecodeWithFfmpeg(folder.path(), Concatenate(recording.samples));
  EXPECT_EQ(decoded.exitCode, 0) << decoded.messages;
  EXPECT_EQ(decoded.messages, "");
  // Each sample, skip pictures included, must decode to exactly one picture.
  ASSERT_EQ(decoded.md5s.size(), static_cast<std::size_t>(kRecordingPictures));
  for (int k = 1; k < kRecordingPictures; ++k) {
    if (IsSkipPicture(*recording.samples[k])) {
      EXPECT_EQ(decoded.md5s[k], decoded.md5s[k - 1]) << k;
    }
  }
}

TEST(FFmpegEncodecSkipPictures, SwitchedOffEveryPictureGoesToTheEncoder) {
  const RepeatingRecording recording = EncodeRepeatingRecording(false);
  ASSERT_EQ(recording.samples.size(), static_cast<std::size_t>(kRecordingPictures));
  for (int k = 0; k < kRecordingPictures; ++k) {
    EXPECT_FALSE(IsSkipPicture(*recording.samples[k])) << k;
    // Timestamps are the same whether or not skip pictures are written.
    EXPECT_EQ(recording.samples[k]->Pts(), k * 20);
  }
}

}  // namespace
