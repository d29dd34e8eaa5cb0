/*
 * Tests the public PCMMixer: what TryInit returns and logs, the truncated average of both inputs,
 * gain per input, how much each call mixes, refusal of data from inputs left unconfigured, and
 * mixing a resampled mono input. Config fills a MixConfiguration in argument order, and TakeAll
 * calls GetMixData until it returns false. Each test routes library logging into LogCapture and
 * detaches it afterwards. A mixer needs TryInit before it gives output, and gains take effect at
 * push time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "mixta_audio_processing/PCMMixer.h"
#include "tests/mixta_audio_processing/test_signals.h"

namespace {

using audiomixer::InitFailed;
using audiomixer::InitReconfigured;
using audiomixer::InitResult;
using audiomixer::InitUnchanged;
using audiomixer::MixConfiguration;
using audiomixer::PCMMixer;
using aptest::LogCapture;

// Takes input 1's rate, channels, bits and gain in dB, then the same four for input 2.
MixConfiguration Config(int rate1, int channels1, int bits1, float db1, int rate2, int channels2,
                        int bits2, float db2) {
  MixConfiguration config;
  config.input1SampleRate = rate1;
  config.input1Channels = channels1;
  config.input1BitsPerSample = bits1;
  config.input1VolumeDb = db1;
  config.input2SampleRate = rate2;
  config.input2Channels = channels2;
  config.input2BitsPerSample = bits2;
  config.input2VolumeDb = db2;
  return config;
}

MixConfiguration CdQuality(float db1 = 0.0f, float db2 = 0.0f) {
  return Config(44100, 2, 16, db1, 44100, 2, 16, db2);
}

// Drains all mixed output into one vector of samples.
std::vector<std::int16_t> TakeAll(PCMMixer& mixer) {
  std::vector<std::int16_t> all;
  unsigned char* data = nullptr;
  unsigned int bytes = 0;
  while (mixer.GetMixData(data, bytes)) {
    const auto block = aptest::ToSamples(data, bytes);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

class PcmMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Instance().Clear();
    SetMixtaAudioProcessingLogCallback(&LogCapture::Callback);
  }
  void TearDown() override { SetMixtaAudioProcessingLogCallback(nullptr); }
};

TEST_F(PcmMixerTest, OutputIsTheTruncatedAverageOfBothInputs) {
  struct Case {
    std::int16_t input1, input2, mixed;
  };
  // Averages truncate toward zero: (-5 + 2) / 2 = -1.5 gives -1, and (1000 + 3001) / 2 = 2000.5
  // gives 2000. Full-scale pairs stay within int16.
  const std::vector<Case> cases = {
      {1, 2, 1},           {-1, -2, -1},        {-3, 0, -1},       {-5, 2, -1},
      {3, -4, 0},          {32767, 32767, 32767}, {-32768, -32768, -32768},
      {32767, -32768, 0},  {-32768, 32767, 0},  {1000, 3001, 2000},
  };
  std::vector<std::int16_t> input1;
  std::vector<std::int16_t> input2;
  for (const auto& c : cases) {
    input1.push_back(c.input1);
    input2.push_back(c.input2);
  }
  PCMMixer mixer;
  // The first TryInit on a new mixer always reports a reconfiguration.
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  mixer.PushInput1Data(aptest::Bytes(input1), static_cast<unsigned>(input1.size() * 2));
  mixer.PushInput2Data(aptest::Bytes(input2), static_cast<unsigned>(input2.size() * 2));
  const auto mixed = TakeAll(mixer);
  ASSERT_EQ(mixed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(mixed[i], cases[i].mixed) << cases[i].input1 << " + " << cases[i].input2;
  }
}

TEST_F(PcmMixerTest, AmountMixedPerCallIsTheSmallerQueue) {
  PCMMixer mixer;
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  const std::vector<std::int16_t> longer(400, 100);
  const std::vector<std::int16_t> shorter(100, 300);
  mixer.PushInput1Data(aptest::Bytes(longer), 800);
  mixer.PushInput2Data(aptest::Bytes(shorter), 200);
  unsigned char* data = nullptr;
  unsigned int bytes = 0;
  // Only 200 bytes mix, the smaller queue, with (100 + 300) / 2 = 200.
  ASSERT_TRUE(mixer.GetMixData(data, bytes));
  EXPECT_EQ(bytes, 200u);
  EXPECT_EQ(aptest::ToSamples(data, bytes), std::vector<std::int16_t>(100, 200));
  // Input 1 still holds 600 bytes.
  mixer.PushInput2Data(aptest::Bytes(longer), 800);
  ASSERT_TRUE(mixer.GetMixData(data, bytes));
  // Input 1's remaining 600 bytes mix with the first 600 of input 2's new block.
  EXPECT_EQ(bytes, 600u);
  EXPECT_EQ(aptest::ToSamples(data, bytes), std::vector<std::int16_t>(300, 100));
}

TEST_F(PcmMixerTest, GainScalesSaturatesAndTruncatesTowardZero) {
  struct Case {
    float db;
    std::vector<std::int16_t> expected;
  };
  const std::vector<std::int16_t> input = {1000, -1000, 20000, -20000, 3, -3, 32767, -32768};
  // +6 dB multiplies by about 1.995: 1000 gives 1995.3, truncated to 1995, and 20000 saturates. -6
  // dB multiplies by about 0.501: 1000 gives 501.2, truncated to 501.
  const std::vector<Case> cases = {
      {0.0f, {1000, -1000, 20000, -20000, 3, -3, 32767, -32768}},
      {6.0f, {1995, -1995, 32767, -32768, 5, -5, 32767, -32768}},
      {-6.0f, {501, -501, 10023, -10023, 1, -1, 16422, -16422}},
  };
  for (const auto& c : cases) {
    PCMMixer mixer;
    // The same data and gain on both inputs: their average is the scaled data.
    ASSERT_EQ(mixer.TryInit(CdQuality(c.db, c.db)), InitReconfigured);
    mixer.PushInput1Data(aptest::Bytes(input), static_cast<unsigned>(input.size() * 2));
    mixer.PushInput2Data(aptest::Bytes(input), static_cast<unsigned>(input.size() * 2));
    EXPECT_EQ(TakeAll(mixer), c.expected) << c.db << " dB";
  }
}

TEST_F(PcmMixerTest, NewGainsApplyToLaterPushesOnly) {
  PCMMixer mixer;
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  const std::vector<std::int16_t> block(4, 1000);
  mixer.PushInput1Data(aptest::Bytes(block), 8);
  mixer.PushInput2Data(aptest::Bytes(block), 8);
  // A change of gain alone does not change the format, so the result is InitUnchanged, yet the
  // gain still changes.
  ASSERT_EQ(mixer.TryInit(CdQuality(-6.0f, -6.0f)), InitUnchanged);
  mixer.PushInput1Data(aptest::Bytes(block), 8);
  mixer.PushInput2Data(aptest::Bytes(block), 8);
  // Blocks pushed before the change keep 0 dB, and later ones are scaled.
  EXPECT_EQ(TakeAll(mixer),
            (std::vector<std::int16_t>{1000, 1000, 1000, 1000, 501, 501, 501, 501}));
}

TEST_F(PcmMixerTest, TryInitReportsWhatItDid) {
  // One TryInit call with its expected result and the line it must log at that level.
  struct Step {
    MixConfiguration config;
    InitResult result;
    std::string logged;  // "" when the step logs nothing
    int level;
  };
  const std::vector<Step> steps = {
      {CdQuality(), InitReconfigured, "成功改变输入PCM1参数为44100Hz2Channels16bits", 1},
      {CdQuality(), InitUnchanged, "", 0},
      {CdQuality(3.0f, -3.0f), InitUnchanged, "", 0},
      {Config(44100, 2, 16, 0, 48000, 1, 16, 0), InitReconfigured,
       "成功改变输入PCM2参数为48000Hz1Channels16bits", 1},
      {Config(44100, 2, 0, 0, 48000, 1, 16, 0), InitFailed,
       "改变输入PCM1参数失败，目标参数为44100Hz2Channels0bits", 3},
      {Config(48000, 2, 8, 0, 48000, 1, 16, 0), InitFailed,
       "改变输入PCM1参数失败，目标参数为48000Hz2Channels8bits", 3},
      {Config(48000, 2, 24, 0, 48000, 1, 16, 0), InitFailed,
       "改变输入PCM1参数失败，目标参数为48000Hz2Channels24bits", 3},
      {Config(48000, 2, 32, 0, 48000, 1, 16, 0), InitFailed,
       "改变输入PCM1参数失败，目标参数为48000Hz2Channels32bits", 3},
      // A failing input 1 stops the call before input 2 is looked at...
      {Config(48000, 2, 0, 0, 32000, 2, 16, 0), InitFailed,
       "改变输入PCM1参数失败，目标参数为48000Hz2Channels0bits", 3},
      // ...so input 2 is still to be configured here.
      {Config(44100, 2, 16, 0, 32000, 2, 16, 0), InitReconfigured,
       "成功改变输入PCM2参数为32000Hz2Channels16bits", 1},
      {Config(44100, 2, 16, 0, 22050, 0, 16, 0), InitFailed,
       "改变输入PCM2参数失败，目标参数为22050Hz0Channels16bits", 3},
      {Config(16000, 1, 16, 0, 0, 2, 16, 0), InitFailed,
       "改变输入PCM2参数失败，目标参数为0Hz2Channels16bits", 3},
      {Config(16000, 1, 16, 0, 44100, 2, 16, 0), InitReconfigured,
       "成功改变输入PCM2参数为44100Hz2Channels16bits", 1},
  };
  // One mixer runs through all steps, so each result depends on the formats left by the steps
  // before it.
  PCMMixer mixer;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    LogCapture::Instance().Clear();
    EXPECT_EQ(mixer.TryInit(steps[i].config), steps[i].result) << "step " << i;
    const auto lines = LogCapture::Instance().Lines();
    bool found = steps[i].logged.empty();
    for (const auto& line : lines) {
      // Every line logged must also carry TryInit's function and file tags.
      EXPECT_EQ(line.function, "audiomixer::PCMMixer::TryInit");
      EXPECT_EQ(line.file, "src\\mix\\Mixer");
      if (line.text == steps[i].logged && line.level == steps[i].level) found = true;
    }
    EXPECT_TRUE(found) << "step " << i << " expected " << steps[i].logged;
  }
}

TEST_F(PcmMixerTest, AfterAFailedTryInitTheInputRefusesDataUntilItIsSetUp) {
  PCMMixer mixer;
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  // The caller now has 8-bit data, which cannot be set up.
  ASSERT_EQ(mixer.TryInit(Config(44100, 2, 8, 0, 44100, 2, 16, 0)), InitFailed);
  const std::vector<std::int16_t> misread(100, 1000);
  const std::vector<std::int16_t> silence(100, 0);
  mixer.PushInput1Data(aptest::Bytes(misread), 200);
  mixer.PushInput2Data(aptest::Bytes(silence), 200);
  // Input 2's silence is still queued while input 1's block is dropped.
  EXPECT_TRUE(LogCapture::Instance().Contains("input1 format is not set up, data dropped"));

  // Back to a format the input has: its data is taken again, and mixes with
  // input 2's block as if the refused block had never come.
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitUnchanged);
  const std::vector<std::int16_t> good(100, 3000);
  mixer.PushInput1Data(aptest::Bytes(good), 200);
  // (3000 + 0) / 2 = 1500 against input 2's queued silence.
  EXPECT_EQ(TakeAll(mixer), std::vector<std::int16_t>(100, 1500));
}

TEST_F(PcmMixerTest, AnInputWhoseNewFormatWasNeverLookedAtRefusesDataToo) {
  PCMMixer mixer;
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  // Input 1 fails first, so input 2's new format is never set up.
  ASSERT_EQ(mixer.TryInit(Config(44100, 2, 0, 0, 16000, 1, 16, 0)), InitFailed);
  const std::vector<std::int16_t> block(100, 1000);
  mixer.PushInput2Data(aptest::Bytes(block), 200);
  EXPECT_TRUE(LogCapture::Instance().Contains("input2 format is not set up, data dropped"));
}

TEST_F(PcmMixerTest, ResampledMonoInputMixesWithACdQualityInput) {
  PCMMixer mixer;
  // Input 1 is 48 kHz mono and input 2 is 44.1 kHz stereo.
  ASSERT_EQ(mixer.TryInit(Config(48000, 1, 16, 0, 44100, 2, 16, 0)), InitReconfigured);
  const auto mono = aptest::Sine(48000, 1, 440.0, 8000.0, 48000);
  const auto stereo = aptest::Sine(44100, 2, 1000.0, 8000.0, 44100);
  std::vector<std::int16_t> mixed;
  for (int block = 0; block < 100; ++block) {
    // Each pass pushes 10 ms of each input: 480 mono frames and 441 stereo frames. 100 passes make
    // one second.
    mixer.PushInput1Data(aptest::Bytes(mono) + block * 480 * 2, 480 * 2);
    mixer.PushInput2Data(aptest::Bytes(stereo) + block * 441 * 4, 441 * 4);
    unsigned char* data = nullptr;
    unsigned int bytes = 0;
    while (mixer.GetMixData(data, bytes)) {
      const auto part = aptest::ToSamples(data, bytes);
      mixed.insert(mixed.end(), part.begin(), part.end());
    }
  }
  // All but the resampler's delay came out, as whole stereo frames.
  ASSERT_EQ(mixed.size() % 2, 0u);
  const std::size_t frames = mixed.size() / 2;
  EXPECT_GT(frames, 43000u);
  EXPECT_LE(frames, 44100u);
  for (int channel = 0; channel < 2; ++channel) {
    double amplitude1000 = 0;
    double amplitude440 = 0;
    // Both tones are fitted on each output channel from frame 4,410.
    aptest::SineFitSnrDb(mixed, 2, channel, 44100, 1000.0, 4410, 22050, &amplitude1000);
    aptest::SineFitSnrDb(mixed, 2, channel, 44100, 440.0, 4410, 22050, &amplitude440);
    // Each input contributes half its level to the average.
    EXPECT_NEAR(amplitude1000, 4000.0, 200.0) << "channel " << channel;
    // The mono input reaches both channels, at most at half its level.
    EXPECT_GT(amplitude440, 2000.0) << "channel " << channel;
    EXPECT_LT(amplitude440, 4200.0) << "channel " << channel;
  }
}

TEST_F(PcmMixerTest, NoOutputBeforeAnyInput) {
  PCMMixer mixer;
  unsigned char* data = nullptr;
  unsigned int bytes = 0;
  EXPECT_FALSE(mixer.GetMixData(data, bytes));
  // A push before any TryInit gives no output, and neither does init with empty queues.
  mixer.PushInput1Data(nullptr, 0);
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  EXPECT_FALSE(mixer.GetMixData(data, bytes));
}

TEST_F(PcmMixerTest, ANullCallbackStopsTheLibraryLogging) {
  PCMMixer mixer;
  // With a null callback, TryInit's reconfiguration line reaches no one.
  SetMixtaAudioProcessingLogCallback(nullptr);
  ASSERT_EQ(mixer.TryInit(CdQuality()), InitReconfigured);
  EXPECT_TRUE(LogCapture::Instance().Lines().empty());
  SetMixtaAudioProcessingLogCallback(&LogCapture::Callback);
  // Once the callback is back, the next reconfiguration is seen.
  ASSERT_EQ(mixer.TryInit(Config(48000, 2, 16, 0, 44100, 2, 16, 0)), InitReconfigured);
  EXPECT_TRUE(LogCapture::Instance().Contains("成功改变输入PCM1参数为48000Hz2Channels16bits"));
}

}  // namespace
