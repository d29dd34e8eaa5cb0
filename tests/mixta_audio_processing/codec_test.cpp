/*
 * Checks the public resampler, AAC encoder and AAC decoder by their outputs and by the log lines
 * they send to LogCapture, which each fixture clears and installs in SetUp and detaches in
 * TearDown. Resampler tests feed sine blocks and check byte counts, held delay and sine-fit
 * quality. Encoder tests check the sizes Init reports, refusals, and re-initialisation. EncodeWith
 * and EncodeAll collect each encoded frame and then drain the encoder, and DecodeAll feeds those
 * frames back through AudioDecoder. A parameterised round trip checks the ADTS header fields over
 * several formats, and one test hands the stream to ffprobe and ffmpeg.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "mixta_audio_processing/AudioDecoder.h"
#include "mixta_audio_processing/AudioEncoder.h"
#include "mixta_audio_processing/AudioResample.h"
#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "platform/process/process.h"
#include "tests/mixta_audio_processing/test_signals.h"
#include "tests/support/child_process.h"

namespace {

using aptest::LogCapture;

// Routes library logging into the shared LogCapture singleton for each test, then sets the
// callback to null so later tests' lines are not delivered to it.
class AudioCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing before installing keeps lines from an earlier test out of this test's Contains
    // checks.
    LogCapture::Instance().Clear();
    SetMixtaAudioProcessingLogCallback(&LogCapture::Callback);
  }
  void TearDown() override { SetMixtaAudioProcessingLogCallback(nullptr); }
};

using AudioResampleTest = AudioCodecTest;

// Sets the input format from the first three arguments and the output format from the last three.
ResampleCfg Cfg(int inChannels, int inRate, int inBits, int outChannels, int outRate,
                int outBits) {
  ResampleCfg cfg;
  cfg.inChannels = inChannels;
  cfg.inSampleRate = inRate;
  cfg.inBitsPerSample = inBits;
  cfg.outChannels = outChannels;
  cfg.outSampleRate = outRate;
  cfg.outBitsPerSample = outBits;
  return cfg;
}

// ---- resampler ----

TEST_F(AudioResampleTest, ResamplerRefusesAnythingButSixteenBitSamples) {
  // Pairs one configuration with whether OpenResample must accept it.
  struct Case {
    ResampleCfg cfg;
    bool opens;
  };
  // Only the first row is accepted; every other row has a bit depth other than 16 on one side, or
  // a zero channel count or zero rate.
  const std::vector<Case> cases = {
      {Cfg(2, 48000, 16, 2, 44100, 16), true},  {Cfg(2, 48000, 0, 2, 44100, 16), false},
      {Cfg(2, 48000, 8, 2, 44100, 16), false},  {Cfg(2, 48000, 24, 2, 44100, 16), false},
      {Cfg(2, 48000, 32, 2, 44100, 16), false}, {Cfg(2, 48000, 16, 2, 44100, 8), false},
      {Cfg(0, 48000, 16, 2, 44100, 16), false}, {Cfg(2, 0, 16, 2, 44100, 16), false},
      {Cfg(1, 16000, 16, 2, 0, 16), false},
  };
  for (const auto& c : cases) {
    // A new resampler for each case, so an open from an earlier case cannot carry over.
    AudioResample resample;
    EXPECT_EQ(resample.OpenResample(c.cfg), c.opens)
        << c.cfg.inChannels << "ch " << c.cfg.inSampleRate << "Hz " << c.cfg.inBitsPerSample
        << "bits -> " << c.cfg.outSampleRate << "Hz " << c.cfg.outBitsPerSample << "bits";
    // A refused configuration leaves it closed.
    const std::vector<std::int16_t> block(64, 0);
    unsigned char* out = nullptr;
    unsigned int outBytes = 0;
    // 64 zero samples are 128 bytes; DoResample must succeed exactly when the open did.
    EXPECT_EQ(resample.DoResample(aptest::Bytes(block), 128, out, outBytes), c.opens);
  }
}

TEST_F(AudioResampleTest, ResamplerConvertsCdQualityToFortyEightKilohertz) {
  AudioResample resample;
  ASSERT_TRUE(resample.OpenResample(Cfg(2, 44100, 16, 2, 48000, 16)));
  // One second of a 1 kHz stereo sine at amplitude 10000.
  const auto sine = aptest::Sine(44100, 2, 1000.0, 10000.0, 44100);
  unsigned char* out = nullptr;
  unsigned int outBytes = 0;
  // 4,410 bytes hold 1,102 whole stereo frames; the odd pair is not read.
  ASSERT_TRUE(resample.DoResample(aptest::Bytes(sine), 4410, out, outBytes));
  // Without the delay, 1,102 frames at 48/44.1 would give about 1,199.5 frames, 4,798 bytes.
  EXPECT_LT(outBytes, 4800u);  // the resampler keeps its delay back at first
  // Output comes in whole 4-byte stereo frames.
  EXPECT_EQ(outBytes % 4, 0u);
  std::vector<std::int16_t> converted = aptest::ToSamples(out, outBytes);
  // The first call used bytes 0 to 4,407, so the next block starts at 4,408.
  std::size_t offset = 4408;
  unsigned int total = outBytes;
  // Twenty more blocks of 1,102 frames; once the delay is filled, each gives about 4,800 bytes,
  // within 30 frames.
  for (int i = 0; i < 20; ++i, offset += 4408) {
    ASSERT_TRUE(resample.DoResample(aptest::Bytes(sine) + offset, 4408, out, outBytes));
    EXPECT_NEAR(static_cast<double>(outBytes), 4800.0, 120.0);
    total += outBytes;
    const auto part = aptest::ToSamples(out, outBytes);
    converted.insert(converted.end(), part.begin(), part.end());
  }
  // 21 blocks of 1,102 frames at 48/44.1, less the delay still held.
  EXPECT_NEAR(static_cast<double>(total) / 4.0, 21 * 1102 * 48000.0 / 44100.0, 100.0);
  double amplitude = 0;
  // The fit starts at frame 2000 so the start-up delay is left out; above 40 dB means the 1 kHz
  // tone came through clean.
  EXPECT_GT(aptest::SineFitSnrDb(converted, 2, 0, 48000, 1000.0, 2000, 16000, &amplitude), 40.0);
  EXPECT_NEAR(amplitude, 10000.0, 200.0);
}

TEST_F(AudioResampleTest, ReopeningWithTheSameConfigurationKeepsTheHeldDelay) {
  // 4,410 frames, enough for two 4,408-byte blocks.
  const auto sine = aptest::Sine(44100, 2, 1000.0, 10000.0, 4410);
  unsigned char* out = nullptr;
  unsigned int fresh = 0;
  AudioResample reference;
  ASSERT_TRUE(reference.OpenResample(Cfg(2, 44100, 16, 2, 48000, 16)));
  // The output of a first block from a fresh resampler is the reference count.
  ASSERT_TRUE(reference.DoResample(aptest::Bytes(sine), 4408, out, fresh));

  AudioResample resample;
  ASSERT_TRUE(resample.OpenResample(Cfg(2, 44100, 16, 2, 48000, 16)));
  unsigned int first = 0;
  ASSERT_TRUE(resample.DoResample(aptest::Bytes(sine), 4408, out, first));
  LogCapture::Instance().Clear();
  // A second open with the same configuration succeeds and only logs, without resetting the state.
  ASSERT_TRUE(resample.OpenResample(Cfg(2, 44100, 16, 2, 48000, 16)));
  EXPECT_TRUE(LogCapture::Instance().Contains("audio resamle is already opened"));
  unsigned int second = 0;
  ASSERT_TRUE(resample.DoResample(aptest::Bytes(sine) + 4408, 4408, out, second));
  EXPECT_GT(second, fresh);  // what was held back comes out now

  // Closed, it is a fresh resampler again.
  resample.CloseResample();
  // After CloseResample, DoResample fails, as it does after a refused open.
  EXPECT_FALSE(resample.DoResample(aptest::Bytes(sine), 4408, out, second));
  ASSERT_TRUE(resample.OpenResample(Cfg(2, 44100, 16, 2, 48000, 16)));
  ASSERT_TRUE(resample.DoResample(aptest::Bytes(sine), 4408, out, second));
  // Equal to the reference: reopening after a close starts the delay over.
  EXPECT_EQ(second, fresh);
}

// ---- encoder ----

TEST_F(AudioCodecTest, EncoderInitReportsFrameAndBufferSizes) {
  // Expected Init outputs for one rate and channel count.
  struct Case {
    unsigned long rate;
    unsigned int channels;
    bool opens;
    unsigned long inputSamples;
    unsigned long maxOutputBytes;
  };
  // The sizes depend only on the channel count: 44100 and 32000 stereo both give 2048 and 1543.
  // 44000, zero channels and nine channels are refused.
  const std::vector<Case> cases = {
      {44100, 2, true, 2048, 1543}, {48000, 1, true, 1024, 775}, {32000, 2, true, 2048, 1543},
      {16000, 1, true, 1024, 775},  {44000, 2, false, 0, 0},    {44100, 0, false, 0, 0},
      {44100, 9, false, 0, 0},
  };
  for (const auto& c : cases) {
    AudioEncoder encoder;
    // A sentinel value, so a successful Init must visibly overwrite both outputs.
    unsigned long inputSamples = 7;
    unsigned long maxOutputBytes = 7;
    // Cleared for each case, so Contains only sees this Init's lines.
    LogCapture::Instance().Clear();
    EXPECT_EQ(encoder.Init(c.rate, c.channels, &inputSamples, &maxOutputBytes), c.opens)
        << c.rate << " Hz " << c.channels << " ch";
    if (c.opens) {
      EXPECT_EQ(inputSamples, c.inputSamples);
      EXPECT_EQ(maxOutputBytes, c.maxOutputBytes);
      EXPECT_TRUE(LogCapture::Instance().Contains(
          "aac encode init success sampleRate:" + std::to_string(c.rate) +
          " | numChannels:" + std::to_string(c.channels) +
          " | inputSamples:" + std::to_string(c.inputSamples) +
          " | maxOutputBytes:" + std::to_string(c.maxOutputBytes)));
    } else {
      // A refused format logs the encoder-open failure line.
      EXPECT_TRUE(LogCapture::Instance().Contains("faacEncOpen faild"));
    }
  }
}

TEST_F(AudioCodecTest, EncoderInitAgainWithTheSameFormatKeepsItAndStillReportsSizes) {
  AudioEncoder encoder;
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  ASSERT_TRUE(encoder.Init(44100, 2, &inputSamples, &maxOutputBytes));
  LogCapture::Instance().Clear();
  // Reset so the kept encoder must still write the sizes again.
  inputSamples = 1;
  maxOutputBytes = 1;
  ASSERT_TRUE(encoder.Init(44100, 2, &inputSamples, &maxOutputBytes));
  EXPECT_EQ(inputSamples, 2048u);
  EXPECT_EQ(maxOutputBytes, 1543u);
  bool seen = false;
  // The already-initialised line must arrive at level 0 and carry the encoder's file tag.
  for (const auto& line : LogCapture::Instance().Lines()) {
    if (line.text == "aac is already inited") {
      seen = true;
      EXPECT_EQ(line.level, 0);
      EXPECT_EQ(line.file, "src\\encode\\AACEncoderImpl");
    }
  }
  EXPECT_TRUE(seen);
  // Another format reopens it.
  ASSERT_TRUE(encoder.Init(48000, 1, &inputSamples, &maxOutputBytes));
  EXPECT_EQ(inputSamples, 1024u);
  EXPECT_EQ(maxOutputBytes, 775u);
}

TEST_F(AudioCodecTest, EncodeBeforeInitGivesNothing) {
  AudioEncoder encoder;
  std::vector<std::int16_t> pcm(2048, 0);
  std::vector<unsigned char> out(1543);
  // The int16 buffer is passed through an int pointer because that is Encode's parameter type.
  // Without Init the result is 0.
  EXPECT_EQ(encoder.Encode(reinterpret_cast<int*>(pcm.data()), 2048, out.data(), 1543), 0);
  EXPECT_TRUE(LogCapture::Instance().Contains("_faac not inited"));
}

TEST_F(AudioCodecTest, EncodeRefusesMoreSamplesThanAFrameOrTooSmallABuffer) {
  AudioEncoder encoder;
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  ASSERT_TRUE(encoder.Init(44100, 2, &inputSamples, &maxOutputBytes));
  // 4,096 stereo frames, so 4,096 samples can be passed while a frame takes only 2,048.
  const auto pcm = aptest::Sine(44100, 2, 1000.0, 10000.0, 4096);
  std::vector<unsigned char> out(maxOutputBytes);
  auto* samples = reinterpret_cast<int*>(const_cast<std::int16_t*>(pcm.data()));
  // More samples than the 2,048 Init reported gives a negative result.
  EXPECT_LT(encoder.Encode(samples, 4096, out.data(), 1543), 0);
  int written = 0;
  // The encoder can return 0 while it fills its delay, so the test feeds up to four frames until
  // an 8-byte buffer gets a result other than 0.
  for (int i = 0; i < 4 && written == 0; ++i) {
    written = encoder.Encode(samples, 2048, out.data(), 8);
  }
  EXPECT_LT(written, 0);
}

// Holds the encoded frames and the number of Encode calls that gave 0 before the first frame.
struct Encoded {
  std::vector<std::vector<unsigned char>> frames;
  int zeroResults = 0;
};

// Encodes pcm with an encoder just initialised, then drains it.
Encoded EncodeWith(AudioEncoder& encoder, unsigned long inputSamples, unsigned long maxOutputBytes,
                   const std::vector<std::int16_t>& pcm) {
  Encoded result;
  std::vector<unsigned char> out(maxOutputBytes);
  // Copies each frame out of the shared buffer, because the next Encode call overwrites it.
  auto emit = [&](int written) {
    if (written > 0) {
      result.frames.emplace_back(out.begin(), out.begin() + written);
    } else if (written == 0 && result.frames.empty()) {
      ++result.zeroResults;
    }
    return written;
  };
  // Only whole blocks are fed. For two seconds at 44.1 kHz stereo, 176,400 samples make 86 blocks
  // of 2,048, and the last 272 samples are not encoded.
  for (std::size_t at = 0; at + inputSamples <= pcm.size(); at += inputSamples) {
    auto* samples = reinterpret_cast<int*>(const_cast<std::int16_t*>(pcm.data() + at));
    if (emit(encoder.Encode(samples, static_cast<unsigned>(inputSamples), out.data(),
                            static_cast<unsigned>(out.size()))) < 0) {
      // Any negative result gives an empty Encoded, so the callers' frame-count assertions fail.
      return {};
    }
  }
  // Draining passes a null buffer with 0 samples until Encode stops returning frames.
  while (emit(encoder.Encode(nullptr, 0, out.data(), static_cast<unsigned>(out.size()))) > 0) {
  }
  return result;
}

// A fresh encoder per stream; if Init fails, the result is empty.
Encoded EncodeAll(unsigned long rate, unsigned int channels, const std::vector<std::int16_t>& pcm) {
  AudioEncoder encoder;
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  if (!encoder.Init(rate, channels, &inputSamples, &maxOutputBytes)) return {};
  return EncodeWith(encoder, inputSamples, maxOutputBytes, pcm);
}

// Frames that the decoder takes, and the samples they decode to.
std::vector<std::int16_t> DecodeAll(const Encoded& encoded) {
  // Frames the decoder rejects are skipped. Each frame is copied because Decode takes a mutable
  // pointer.
  AudioDecoder decoder;
  std::vector<std::int16_t> decoded;
  for (auto frame : encoded.frames) {
    if (!decoder.Decode(frame.data(), static_cast<unsigned>(frame.size()))) continue;
    const auto part =
        aptest::ToSamples(decoder.GetData(), static_cast<std::size_t>(decoder.GetSize()));
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  return decoded;
}

// An encoder is drained at the end of every recording; the same object
// initialised again must encode the next stream whole, with its own delay.
TEST_F(AudioCodecTest, EncoderInitAfterADrainEncodesAFreshStream) {
  AudioEncoder encoder;
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  ASSERT_TRUE(encoder.Init(44100, 2, &inputSamples, &maxOutputBytes));
  const auto pcm = aptest::Sine(44100, 2, 1000.0, 12000.0, 44100);
  const Encoded first = EncodeWith(encoder, inputSamples, maxOutputBytes, pcm);
  // One second in 1,024-sample frames is at least 43 frames.
  ASSERT_GE(first.frames.size(), 44100u / 1024);

  // Zeroed so the values checked below come from the second Init.
  inputSamples = 0;
  maxOutputBytes = 0;
  ASSERT_TRUE(encoder.Init(44100, 2, &inputSamples, &maxOutputBytes));
  EXPECT_EQ(inputSamples, 2048u);
  EXPECT_EQ(maxOutputBytes, 1543u);
  const Encoded second = EncodeWith(encoder, inputSamples, maxOutputBytes, pcm);
  // The same frame count shows the drained first stream left nothing behind in the encoder.
  EXPECT_EQ(second.frames.size(), first.frames.size());
  EXPECT_GE(second.zeroResults, 1);  // a fresh encoder fills its delay again
  const auto decoded = DecodeAll(second);
  // More than 22,050 stereo frames, half a second, must decode.
  ASSERT_GT(decoded.size() / 2, 44100u / 2);
  double amplitude = 0;
  EXPECT_GT(aptest::SineFitSnrDb(decoded, 2, 0, 44100, 1000.0, 11025, 22050, &amplitude), 20.0);
  EXPECT_NEAR(amplitude, 12000.0, 1200.0);
}

struct Format {
  unsigned long rate;
  unsigned int channels;
};

// Inherits the log hooks and takes a rate and channel count from the instantiation.
class AacRoundTripTest : public AudioCodecTest, public ::testing::WithParamInterface<Format> {};

TEST_P(AacRoundTripTest, FramesAreAdtsAndDecodeBackToTheSine) {
  const Format format = GetParam();
  const int rate = static_cast<int>(format.rate);
  const int channels = static_cast<int>(format.channels);
  const auto pcm = aptest::Sine(rate, channels, 1000.0, 12000.0, format.rate * 2);
  const Encoded encoded = EncodeAll(format.rate, format.channels, pcm);
  // Two seconds in frames of 1,024 samples per channel, all given back.
  ASSERT_GE(encoded.frames.size(), format.rate * 2 / 1024);
  EXPECT_GE(encoded.zeroResults, 1);  // the encoder's delay

  // The position in this list is the ADTS sampling-frequency index: 44100 is 4 and 16000 is 8. A
  // rate not listed gives -1, which fails the check.
  const int rateIndex = [&] {
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    for (int i = 0; i < 9; ++i) {
      if (rates[i] == rate) return i;
    }
    return -1;
  }();
  AudioDecoder decoder;
  std::vector<std::int16_t> decoded;
  for (const auto& frame : encoded.frames) {
    // The fixed 7-byte ADTS header must be there, plus some payload.
    ASSERT_GE(frame.size(), 8u);
    // The 12-bit syncword is all ones.
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1] & 0xF0, 0xF0);
    // The profile field holds the object type minus one, so 1 is AAC-LC.
    EXPECT_EQ(frame[2] >> 6, 1) << "AAC-LC";
    EXPECT_EQ((frame[2] >> 2) & 0xF, rateIndex);
    // The 3-bit channel configuration spans the low bit of byte 2 and the top two bits of byte 3.
    EXPECT_EQ(((frame[2] & 1) << 2) | (frame[3] >> 6), channels);
    // The 13-bit frame length counts the header, so it must equal the whole frame's size.
    const unsigned length =
        ((frame[3] & 0x3u) << 11) | (unsigned(frame[4]) << 3) | (unsigned(frame[5]) >> 5);
    EXPECT_EQ(length, frame.size());

    // A copy, because Decode takes a mutable pointer and the frame is const.
    auto copy = frame;
    if (!decoder.Decode(copy.data(), static_cast<unsigned>(copy.size()))) continue;
    EXPECT_EQ(decoder.GetChannels(), channels);
    EXPECT_EQ(decoder.GetSampleRate(), rate);
    EXPECT_EQ(decoder.GetSamples(), 1024);
    // 1,024 samples per channel at 2 bytes each: 4,096 bytes for stereo.
    EXPECT_EQ(decoder.GetSize(), 1024 * channels * 2);
    const auto part = aptest::ToSamples(decoder.GetData(), static_cast<std::size_t>(decoder.GetSize()));
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  const std::size_t frames = decoded.size() / format.channels;
  // More than one second must come back.
  ASSERT_GT(frames, format.rate);
  // Measured after the encoder's first quarter second, in which its rate
  // control settles.
  for (int c = 0; c < channels; ++c) {
    double amplitude = 0;
    EXPECT_GT(aptest::SineFitSnrDb(decoded, channels, c, rate, 1000.0, format.rate / 4,
                                   format.rate / 2, &amplitude),
              20.0)
        << "channel " << c;
    EXPECT_NEAR(amplitude, 12000.0, 1200.0) << "channel " << c;
  }
}

// The name generator gives test names such as 44100Hz2ch.
INSTANTIATE_TEST_SUITE_P(Formats, AacRoundTripTest,
                         ::testing::Values(Format{44100, 2}, Format{48000, 2}, Format{48000, 1},
                                           Format{32000, 1}, Format{16000, 2}),
                         [](const ::testing::TestParamInfo<Format>& param) {
                           return std::to_string(param.param.rate) + "Hz" +
                                  std::to_string(param.param.channels) + "ch";
                         });

TEST_F(AudioCodecTest, FfmpegReadsAndDecodesTheEncodedStream) {
  const auto pcm = aptest::Sine(44100, 2, 1000.0, 12000.0, 44100 * 2);
  const Encoded encoded = EncodeAll(44100, 2, pcm);
  // Two seconds at 44.1 kHz is about 86 frames.
  ASSERT_GT(encoded.frames.size(), 50u);
  testsupport::TempFolder folder;
  const std::string aacPath = folder.path() + "/sine.aac";
  const std::string rawPath = folder.path() + "/sine.raw";
  {
    std::ofstream file(aacPath, std::ios::binary);
    for (const auto& frame : encoded.frames) {
      file.write(reinterpret_cast<const char*>(frame.data()),
                 static_cast<std::streamsize>(frame.size()));
    }
  }
  // ffprobe prints plain key=value lines for the stream, with a 30-second limit.
  const auto probe = platform::process::Run(
      "ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_name,profile,sample_rate,channels", "-of",
       "default=noprint_wrappers=1", aacPath},
      std::chrono::seconds(30));
  ASSERT_TRUE(probe.started);
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("profile=LC"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;

  const auto decode = platform::process::Run(
      "ffmpeg",
      {"-nostdin", "-v", "error", "-i", aacPath, "-f", "s16le", "-acodec", "pcm_s16le", rawPath},
      std::chrono::seconds(30));
  ASSERT_TRUE(decode.started);
  ASSERT_EQ(decode.exitCode, 0) << decode.output;
  // With -v error, any output at all means ffmpeg reported a problem.
  EXPECT_TRUE(decode.output.empty()) << decode.output;  // no decoding errors
  const std::string raw = testsupport::ReadFile(rawPath);
  const auto decoded =
      aptest::ToSamples(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  // Two seconds of stereo is 176,400 samples, less up to 4,096 for the delay and the unencoded
  // tail.
  ASSERT_GT(decoded.size(), 44100u * 2 * 2 - 4096);
  for (int c = 0; c < 2; ++c) {
    double amplitude = 0;
    // The fit runs from a quarter second in and is checked on each channel.
    EXPECT_GT(aptest::SineFitSnrDb(decoded, 2, c, 44100, 1000.0, 11025, 44100, &amplitude), 20.0);
    EXPECT_NEAR(amplitude, 12000.0, 1200.0);
  }
}

// ---- decoder ----

TEST_F(AudioCodecTest, DecoderIgnoresEmptyPacketsWithoutSettingUp) {
  AudioDecoder decoder;
  unsigned char byte = 0;
  // Both a null buffer and a zero length are refused before any decoder set-up, so every getter
  // stays at zero.
  EXPECT_FALSE(decoder.Decode(nullptr, 10));
  EXPECT_FALSE(decoder.Decode(&byte, 0));
  EXPECT_FALSE(LogCapture::Instance().Contains("InitDecode success"));
  EXPECT_EQ(decoder.GetData(), nullptr);
  EXPECT_EQ(decoder.GetSize(), 0);
  EXPECT_EQ(decoder.GetChannels(), 0);
  EXPECT_EQ(decoder.GetSampleRate(), 0);
  EXPECT_EQ(decoder.GetSamples(), 0);
}

TEST_F(AudioCodecTest, DecoderSurvivesGarbageAndGoesOnDecoding) {
  const auto pcm = aptest::Sine(48000, 2, 1000.0, 12000.0, 48000);
  const Encoded encoded = EncodeAll(48000, 2, pcm);
  ASSERT_GT(encoded.frames.size(), 10u);
  AudioDecoder decoder;
  std::vector<unsigned char> garbage(600);
  // A byte pattern that is not a valid ADTS frame.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37);
  EXPECT_FALSE(decoder.Decode(garbage.data(), static_cast<unsigned>(garbage.size())));
  // A header that claims more than the packet holds.
  auto truncated = encoded.frames[5];
  truncated.resize(20);
  EXPECT_FALSE(decoder.Decode(truncated.data(), static_cast<unsigned>(truncated.size())));
  int decodedFrames = 0;
  for (auto frame : encoded.frames) {
    if (decoder.Decode(frame.data(), static_cast<unsigned>(frame.size()))) ++decodedFrames;
  }
  // At most two valid frames may fail afterwards, so the earlier bad input left the decoder
  // working.
  EXPECT_GT(decodedFrames, static_cast<int>(encoded.frames.size()) - 3);
}

}  // namespace
