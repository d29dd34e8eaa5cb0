/*
 * Tests internal helpers directly: byte FIFO growth and taking, float-to-sample conversion, ADTS
 * header writing, conversion of planar float FFmpeg frames, and the mixer's rule for passing one
 * input alone. FloatFrame builds the kind of frame the AAC decoder gives, and frees it when it
 * goes out of scope. MixerSilenceRuleTest builds PCMMixerImpl with a clock lambda that returns
 * now_, so each test moves time by assigning to now_. The alone rule depends on how long the other
 * input has been quiet and how much is queued, and the tests check where it switches on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "common/ByteFifo.h"
#include "common/SampleMath.h"
#include "decode/AudioFrameConvert.h"
#include "encode/AdtsHeader.h"
#include "mix/MixerImpl.h"
#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "tests/mixta_audio_processing/test_signals.h"

namespace {

using audiomixer::InputFormat;
using audiomixer::PCMMixerImpl;
using aptest::LogCapture;

TEST(ProcessingByteFifoTest, GrowsToExactlyWhatAnAppendNeedsAndTakesFromTheFront) {
  // Starts with capacity 4. Three bytes fit, and the next four need exactly 7, so the capacity
  // grows to 7 and no further.
  mixta_ap::ByteFifo fifo(4);
  const unsigned char first[] = {1, 2, 3};
  const unsigned char second[] = {4, 5, 6, 7};
  ASSERT_TRUE(fifo.Append(first, 3));
  EXPECT_EQ(fifo.capacity(), 4u);
  ASSERT_TRUE(fifo.Append(second, 4));
  EXPECT_EQ(fifo.capacity(), 7u);
  EXPECT_EQ(fifo.size(), 7u);

  unsigned char out[8] = {};
  // Asking for more than is held fails and leaves the contents in place.
  EXPECT_FALSE(fifo.Take(out, 8));
  EXPECT_EQ(fifo.size(), 7u);
  ASSERT_TRUE(fifo.Take(out, 2));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  ASSERT_TRUE(fifo.Take(out, 5));
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), (std::vector<unsigned char>{3, 4, 5, 6, 7}));
  EXPECT_EQ(fifo.size(), 0u);
  EXPECT_EQ(fifo.capacity(), 7u);  // never shrinks
}

TEST(ProcessingSampleMathTest, FloatToSampleTruncatesAndSaturates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Conversion truncates toward zero: 1.5 gives 1. Out-of-range values clamp to the int16 limits,
  // and NaN gives 0.
  const std::vector<Case> cases = {
      {0.9f, 0},         {-0.9f, 0},          {1.5f, 1},         {-1.5f, -1},
      {32767.9f, 32767}, {32768.0f, 32767},   {-32768.0f, -32768}, {-32769.5f, -32768},
      {1e12f, 32767},    {-1e12f, -32768},    {std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mixta_ap::FloatToSample(c.in), c.out) << c.in;
}

TEST(EncoderAdtsHeaderTest, DescribesOneLowComplexityFrame) {
  unsigned char header[7] = {};
  // A 371-byte payload plus the 7-byte header gives a frame length of 378.
  ASSERT_TRUE(mixta_ap::WriteAdtsHeader(header, 44100, 2, 371));
  const unsigned frameLength = ((header[3] & 0x3u) << 11) | (unsigned(header[4]) << 3) |
                               (unsigned(header[5]) >> 5);
  EXPECT_EQ(header[0], 0xFF);
  // The mask keeps the low sync nibble and the layer bits, which must be zero.
  EXPECT_EQ(header[1] & 0xF6, 0xF0);   // sync, layer 0
  EXPECT_EQ(header[1] & 0x01, 0x01);   // no CRC
  EXPECT_EQ(header[2] >> 6, 1);        // AAC-LC
  EXPECT_EQ((header[2] >> 2) & 0xF, 4);  // 44,100 Hz
  EXPECT_EQ(((header[2] & 1) << 2) | (header[3] >> 6), 2);
  EXPECT_EQ(frameLength, 378u);
  EXPECT_EQ(header[6] & 0x3, 0);  // one raw block

  struct Refused {
    int rate, channels;
    std::size_t payload;
  };
  // Refused: 44000 has no ADTS index, 0 and 8 channels are out of range, and 8185 + 7 = 8192 does
  // not fit the 13-bit length, whose largest value is 8191.
  for (const Refused& r : {Refused{44000, 2, 10}, Refused{48000, 0, 10}, Refused{48000, 8, 10},
                           Refused{48000, 2, 8185}}) {
    EXPECT_FALSE(mixta_ap::WriteAdtsHeader(header, r.rate, r.channels, r.payload))
        << r.rate << " " << r.channels << " " << r.payload;
  }
}

// A decoded frame as the AAC decoder gives it: planar float.
struct FloatFrame {
  // Allocates a planar-float frame at 44.1 kHz with the default layout and sets every sample to
  // value. If buffer allocation fails, the planes are left unfilled.
  FloatFrame(int channels, int samples, float value) : frame(av_frame_alloc()) {
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 44100;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, channels);
    if (av_frame_get_buffer(frame, 0) < 0) return;
    for (int c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
      for (int i = 0; i < samples; ++i) plane[i] = value;
    }
  }
  ~FloatFrame() { av_frame_free(&frame); }
  // Copying is deleted so each frame is freed only once.
  FloatFrame(const FloatFrame&) = delete;
  FloatFrame& operator=(const FloatFrame&) = delete;
  AVFrame* frame;
};

TEST(DecoderFrameConvertTest, ConvertsToInterleavedSixteenBitAndReportsWhatItWrote) {
  // One converter is reused across frames of different sizes and channel counts.
  AudioFrameConvert convert;
  struct Case {
    int channels, samples;
  };
  for (const Case c : {Case{2, 1024}, Case{2, 500}, Case{1, 1024}, Case{6, 1024}}) {
    FloatFrame input(c.channels, c.samples, 0.25f);
    ASSERT_TRUE(convert.Convert(input.frame)) << c.channels << "ch " << c.samples;
    ASSERT_EQ(convert.size(), c.samples * c.channels * 2) << c.channels << "ch " << c.samples;
    const auto samples = aptest::ToSamples(convert.data(), static_cast<std::size_t>(convert.size()));
    // 0.25 × 32768 = 8192, at both ends of the interleaved output.
    EXPECT_EQ(samples.front(), 8192);
    EXPECT_EQ(samples.back(), 8192);
  }
}

TEST(DecoderFrameConvertTest, AFrameLargerThanTheBufferIsCutToFitIt) {
  struct Case {
    int channels, samples;
  };
  // Each case needs more bytes than the buffer holds: 150,000 stereo frames are 600,000 bytes.
  for (const Case c : {Case{2, 150000}, Case{8, 30000}, Case{1, 200000}}) {
    AudioFrameConvert convert;
    FloatFrame input(c.channels, c.samples, -0.5f);
    ASSERT_TRUE(convert.Convert(input.frame));
    // The output is cut to the whole frames that fit; with 8 channels, each frame is 16 bytes.
    const int whole = static_cast<int>(AudioFrameConvert::kBufferBytes) / (c.channels * 2);
    EXPECT_EQ(convert.size(), whole * c.channels * 2) << c.channels << "ch " << c.samples;
    EXPECT_LE(static_cast<std::size_t>(convert.size()), AudioFrameConvert::kBufferBytes);
  }
}

// The mixer with a clock the test moves by hand.
class MixerSilenceRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Instance().Clear();
    SetMixtaAudioProcessingLogCallback(&LogCapture::Callback);
    // The clock reads now_ each time, so the test sets the mixer's time.
    impl_ = PCMMixerImpl::Create([this] { return now_; });
    ASSERT_TRUE(impl_);
    const InputFormat cd{44100, 2, 16};
    ASSERT_TRUE(impl_->ConfigureInput(1, cd));
    ASSERT_TRUE(impl_->ConfigureInput(2, cd));
  }
  void TearDown() override { SetMixtaAudioProcessingLogCallback(nullptr); }

  // Queues bytes / 2 samples of one value on one input.
  void Push(int input, std::size_t bytes, std::int16_t value = 1234) {
    const std::vector<std::int16_t> block(bytes / 2, value);
    impl_->DoFilter(input, aptest::Bytes(block), static_cast<unsigned>(bytes));
  }
  // Returns 0 when GetMixData has nothing, and otherwise keeps the samples in last_.
  unsigned int Take() {
    unsigned char* data = nullptr;
    unsigned int bytes = 0;
    if (!impl_->GetMixData(data, bytes)) return 0;
    last_ = aptest::ToSamples(data, bytes);
    return bytes;
  }

  // The clock starts at 50000, so an earlier-time value cannot come from zero.
  std::uint64_t now_ = 50000;
  std::unique_ptr<PCMMixerImpl> impl_;
  std::vector<std::int16_t> last_;
};

TEST_F(MixerSilenceRuleTest, OneInputPassesAloneOnlyAfterTheOtherIsQuietForOverASecond) {
  struct Case {
    int talking;
    std::uint64_t waitMs;
    unsigned int expectBytes;
  };
  // Quiet for exactly 1,000 ms still gives nothing; 1,001 ms lets the other input pass alone. This
  // holds for each input.
  const std::vector<Case> cases = {
      {2, 0, 0}, {2, 1000, 0}, {2, 1001, 4410}, {1, 0, 0}, {1, 1000, 0}, {1, 1001, 4410},
  };
  for (const auto& c : cases) {
    // Calling SetUp again gives a fresh mixer and log, while now_ keeps moving forward.
    SetUp();
    const int silent = c.talking == 1 ? 2 : 1;
    Push(silent, 400);
    ASSERT_EQ(Take(), 0u);  // nothing to mix with yet
    Push(c.talking, 400);
    // 400 bytes from each input mix into 400 bytes.
    ASSERT_EQ(Take(), 400u);  // both heard: an ordinary mix
    Push(c.talking, 4410, 1000);
    now_ += c.waitMs;
    EXPECT_EQ(Take(), c.expectBytes) << "input " << c.talking << " after " << c.waitMs << " ms";
    if (c.expectBytes != 0) {
      // Passed alone, at full level.
      EXPECT_EQ(last_, std::vector<std::int16_t>(4410 / 2, 1000));
    }
  }
}

TEST_F(MixerSilenceRuleTest, AnInputNeverHeardFromCountsAsQuietFromTheFirstRequest) {
  // Only input 2 has ever had data.
  Push(2, 4410);
  now_ += 5000;
  EXPECT_EQ(Take(), 0u);  // the silent input's clock starts now
  now_ += 1001;
  EXPECT_EQ(Take(), 4410u);
}

// A large enough queue passes alone without any wait: 163,838 bytes waits, and 163,840 goes at
// once.
TEST_F(MixerSilenceRuleTest, AFullEnoughQueuePassesAloneAtOnce) {
  struct Case {
    int talking;
    std::size_t queued;
    unsigned int expectBytes;
  };
  const std::vector<Case> cases = {
      {2, 163838, 0}, {2, 163840, 163840}, {1, 163838, 0}, {1, 163840, 163840},
  };
  for (const auto& c : cases) {
    SetUp();
    // Two bytes on each input, taken as a mix, so both inputs count as recently heard.
    Push(c.talking == 1 ? 2 : 1, 2);
    Push(c.talking, 2);
    ASSERT_EQ(Take(), 2u);
    Push(c.talking, c.queued);
    EXPECT_EQ(Take(), c.expectBytes) << "input " << c.talking << " queued " << c.queued;
  }
}

TEST_F(MixerSilenceRuleTest, AloneOutputIsCappedAtOneMebibyte) {
  // 1,052,576 bytes is over the full-enough size, so it passes at once without moving the clock.
  Push(2, 1048576 + 4000);
  EXPECT_EQ(Take(), 1048576u);
  // The 4,000 bytes over the 1,048,576 cap stay queued for the next call.
  EXPECT_EQ(impl_->QueuedBytes(2), 4000u);
}

TEST_F(MixerSilenceRuleTest, MixingResumesWhenTheQuietInputReturns) {
  Push(2, 4410, 1000);
  ASSERT_EQ(Take(), 0u);
  now_ += 2000;
  // After 2,000 ms of quiet, input 2 passes alone.
  ASSERT_EQ(Take(), 4410u);
  Push(1, 800, 3000);
  Push(2, 400, 1000);
  // Only 400 bytes are mixed, the smaller queue, averaging (3000 + 1000) / 2 = 2000. Input 1 keeps
  // 400 bytes.
  EXPECT_EQ(Take(), 400u);
  EXPECT_EQ(last_, std::vector<std::int16_t>(200, 2000));
}

TEST_F(MixerSilenceRuleTest, TheAloneLineMarksTheStartOfEachQuietStretch) {
  // Far from any time another test of this process used.
  now_ = 1000000000;
  // Counts the alone lines in the whole capture, so the count adds up across this test.
  auto aloneLines = [] {
    int count = 0;
    for (const auto& line : LogCapture::Instance().Lines()) {
      if (line.text == "pcmInput1Tick timeout, using pcm2 data") {
        EXPECT_EQ(line.function, "PCMMixerImpl::GetMixData");
        EXPECT_EQ(line.file, "src\\mix\\MixerImpl");
        ++count;
      }
    }
    return count;
  };
  Push(2, 200);
  ASSERT_EQ(Take(), 0u);  // starts input 1's quiet time
  now_ += 1001;
  ASSERT_EQ(Take(), 200u);
  EXPECT_EQ(aloneLines(), 1);
  // Alone outputs following each other closely are one stretch.
  for (int i = 0; i < 4; ++i) {
    Push(2, 200);
    now_ += 1001;
    ASSERT_EQ(Take(), 200u);
  }
  EXPECT_EQ(aloneLines(), 1);
  // More than three seconds without one: a new stretch.
  Push(2, 200);
  // A gap of 3,001 ms since the last alone output starts a new stretch and a second line.
  now_ += 3001;
  ASSERT_EQ(Take(), 200u);
  EXPECT_EQ(aloneLines(), 2);
}

TEST_F(MixerSilenceRuleTest, APushStillCountsAsActivityWhenItsDataIsDropped) {
  // Input 1's data is dropped, but each push still refreshes its activity time.
  impl_->SetAccepting(1, false);
  Push(2, 400);
  Push(1, 400);
  now_ += 1000;
  // Only 1,000 ms since input 1's dropped push, so input 2 still waits.
  EXPECT_EQ(Take(), 0u);
  now_ += 1;
  EXPECT_EQ(Take(), 400u);
}

}  // namespace
