/*
 * Tests the echo canceller, gain control and noise suppressor through their Init, push and pop
 * calls, reading the library's log lines through a callback. A table of three Processor entries
 * puts all three classes behind one init/push/pop signature, so the shared rules run once per
 * class: accepted formats, exact one-frame pops and input queued before Init. The signal tests
 * feed synthetic sine or noise, pop frame by frame and compare levels in dB once each processor
 * has settled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mixta_audio_processing/AudioAcousticEchoCanceller.h"
#include "mixta_audio_processing/AudioAutoGainControl.h"
#include "mixta_audio_processing/AudioNoiseSuppression.h"
#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "tests/mixta_audio_processing/test_signals.h"

namespace {

using aptest::LogCapture;

// SetUp clears earlier captured lines so that Contains sees only this test's output. TearDown
// removes the callback so later code does not log into the capture.
class VoiceProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Instance().Clear();
    SetMixtaAudioProcessingLogCallback(&LogCapture::Callback);
  }
  void TearDown() override { SetMixtaAudioProcessingLogCallback(nullptr); }
};

// The three classes behind one face, so that their common rules are one table.
struct Processor {
  // Each expected error text is built from this prefix plus the case's text.
  std::string prefix;  // of their parameter error lines
  std::function<int(int, int, int)> init;
  // For the echo canceller, the same bytes go in as both far and near data, because it pops only
  // once both sides hold a frame.
  std::function<void(const unsigned char*, unsigned int)> push;
  std::function<bool(unsigned char**, unsigned int)> pop;
};

// The lambdas capture the three objects by reference, so the table is usable only while they live.
// The noise suppressor's Init is given policy 1.
std::vector<Processor> AllProcessors(AudioAcousticEchoCanceller& aec, AudioAutoGainControl& agc,
                                     AudioNoiseSuppression& ns) {
  return {
      {"aec", [&](int c, int r, int b) { return aec.Init(c, r, b); },
       [&](const unsigned char* d, unsigned int n) {
         aec.PushFarData(d, n);
         aec.PushNearData(d, n);
       },
       [&](unsigned char** out, unsigned int n) { return aec.PopData(0, out, n); }},
      {"agc", [&](int c, int r, int b) { return agc.Init(c, r, b); },
       [&](const unsigned char* d, unsigned int n) { agc.PushData(d, n); },
       [&](unsigned char** out, unsigned int n) { return agc.PopData(out, n); }},
      {"ns", [&](int c, int r, int b) { return ns.Init(c, r, b, 1); },
       [&](const unsigned char* d, unsigned int n) { ns.PushData(d, n); },
       [&](unsigned char** out, unsigned int n) { return ns.PopData(out, n); }},
  };
}

TEST_F(VoiceProcessingTest, InitAcceptsMonoSixteenBitAtEightSixteenAndThirtyTwoKilohertz) {
  struct Case {
    int channels, rate, bits, frameBytes;
    std::string error;  // after the "aec"/"agc"/"ns" prefix
  };
  // frameBytes is 10 ms of 16-bit mono: 8000 × 0.01 × 2 = 160 and 16000 gives 320. A return of 0
  // means refused.
  const std::vector<Case> cases = {
      {1, 8000, 16, 160, ""},
      {1, 16000, 16, 320, ""},
      {1, 32000, 16, 320, ""},  // 160 samples: 5 ms
      {2, 16000, 16, 0, " init params error, channels:2 | bitsPerSamle:16"},
      {1, 16000, 8, 0, " init params error, channels:1 | bitsPerSamle:8"},
      {1, 44100, 16, 0, " init params error, sampleRate:44100"},
      {1, 48000, 16, 0, " init params error, sampleRate:48000"},
      {1, 0, 16, 0, " init params error, sampleRate:0"},
  };
  for (const auto& c : cases) {
    // Fresh objects for each case, so an earlier successful Init cannot affect the next one.
    AudioAcousticEchoCanceller aec;
    AudioAutoGainControl agc;
    AudioNoiseSuppression ns;
    for (const auto& processor : AllProcessors(aec, agc, ns)) {
      // Cleared for each processor so that one class's error line cannot satisfy the check for the
      // next.
      LogCapture::Instance().Clear();
      EXPECT_EQ(processor.init(c.channels, c.rate, c.bits), c.frameBytes)
          << processor.prefix << " " << c.channels << "ch " << c.rate << "Hz " << c.bits;
      if (!c.error.empty()) {
        EXPECT_TRUE(LogCapture::Instance().Contains(processor.prefix + c.error)) << processor.prefix;
      }
      // The same call again is answered at once.
      EXPECT_EQ(processor.init(c.channels, c.rate, c.bits), c.frameBytes);
    }
  }
}

TEST_F(VoiceProcessingTest, NoiseSuppressionInitTakesItsPolicy) {
  struct Case {
    int policy, frameBytes;
  };
  // Policies 0 to 2 are accepted. -1 and 7 make Init return 0 and log the set_policy failure. The
  // success line's samples:160 is 10 ms at 16 kHz.
  for (const Case c : {Case{0, 320}, Case{1, 320}, Case{2, 320}, Case{-1, 0}, Case{7, 0}}) {
    AudioNoiseSuppression ns;
    LogCapture::Instance().Clear();
    EXPECT_EQ(ns.Init(1, 16000, 16, c.policy), c.frameBytes) << "policy " << c.policy;
    if (c.frameBytes != 0) {
      EXPECT_TRUE(LogCapture::Instance().Contains("init ns success, sampleRate:16000 | nsMode:" +
                                             std::to_string(c.policy) + " | samples:160"));
      // Unchanged parameters keep the module: it is not set up again.
      LogCapture::Instance().Clear();
      EXPECT_EQ(ns.Init(1, 16000, 16, c.policy), c.frameBytes);
      EXPECT_FALSE(LogCapture::Instance().Contains("init ns success"));
    } else {
      EXPECT_TRUE(LogCapture::Instance().Contains("WebRtcNs_set_policy faild"));
    }
  }
}

TEST_F(VoiceProcessingTest, PopDataTakesExactlyOneFrameOfTheConfiguredSize) {
  AudioAcousticEchoCanceller aec;
  AudioAutoGainControl agc;
  AudioNoiseSuppression ns;
  for (const auto& processor : AllProcessors(aec, agc, ns)) {
    // 320 samples is 640 bytes, so even the largest wrong size tried below fits in the buffer.
    std::vector<std::int16_t> out(320, 0);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    const auto frame = aptest::Sine(16000, 1, 500.0, 3000.0, 160);
    // Without a module nothing is processed.
    processor.push(aptest::Bytes(frame), 320);
    // The frame pushed before Init is queued but cannot be popped without a module.
    EXPECT_FALSE(processor.pop(&target, 320)) << processor.prefix;
    ASSERT_EQ(processor.init(1, 16000, 16), 320);
    // Queued before Init, the frame is still there: one pop, then none.
    for (unsigned int wrong : {0u, 160u, 319u, 321u, 640u}) {
      // Zero, half, one byte short, one byte over and double the frame size are each refused, and
      // none of them consumes the queued frame.
      EXPECT_FALSE(processor.pop(&target, wrong)) << processor.prefix << " " << wrong;
    }
    EXPECT_TRUE(processor.pop(&target, 320)) << processor.prefix;
    EXPECT_FALSE(processor.pop(&target, 320)) << processor.prefix;
    // The caller's buffer pointer is required.
    processor.push(aptest::Bytes(frame), 320);
    unsigned char* none = nullptr;
    // A null target is refused without consuming the frame, as the next pop shows.
    EXPECT_FALSE(processor.pop(&none, 320)) << processor.prefix;
    EXPECT_TRUE(processor.pop(&target, 320)) << processor.prefix;
  }
}

TEST_F(VoiceProcessingTest, EchoCancellerKeepsAFarFrameUntilItsNearFrameArrives) {
  AudioAcousticEchoCanceller aec;
  ASSERT_EQ(aec.Init(1, 16000, 16), 320);
  const auto frame = aptest::Sine(16000, 1, 500.0, 3000.0, 160);
  std::vector<std::int16_t> out(160, 0);
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  aec.PushFarData(aptest::Bytes(frame), 320);
  EXPECT_FALSE(aec.PopData(0, &target, 320));
  // The far frame waited for its partner instead of being dropped.
  aec.PushNearData(aptest::Bytes(frame), 320);
  EXPECT_TRUE(aec.PopData(0, &target, 320));
  EXPECT_FALSE(aec.PopData(0, &target, 320));
  // A near frame alone is not enough either.
  aec.PushNearData(aptest::Bytes(frame), 320);
  EXPECT_FALSE(aec.PopData(0, &target, 320));
  aec.PushFarData(aptest::Bytes(frame), 320);
  EXPECT_TRUE(aec.PopData(0, &target, 320));
}

TEST_F(VoiceProcessingTest, EchoCancellerRemovesADelayedEchoOfTheFarEnd) {
  struct Case {
    int rate;
    int echoDelayMs;
    unsigned int reportedDelayMs;
  };
  // A 20 ms echo is 320 samples at 16 kHz or 160 at 8 kHz. The canceller is told 10 ms or 0 ms, so
  // the true delay has to be found.
  for (const Case c : {Case{16000, 20, 10}, Case{8000, 20, 10}, Case{16000, 20, 0}}) {
    AudioAcousticEchoCanceller aec;
    const int frameBytes = aec.Init(1, c.rate, 16);
    ASSERT_GT(frameBytes, 0);
    const std::size_t frame = static_cast<std::size_t>(frameBytes) / 2;
    // 6 seconds at deviation 3000 with a fixed seed, so every run sees the same far signal.
    const auto far = aptest::WhiteNoise(static_cast<std::size_t>(c.rate) * 6, 3000.0, 11);
    // The room: the played sound comes back at half level after the delay.
    const std::size_t delay = static_cast<std::size_t>(c.rate / 1000 * c.echoDelayMs);
    std::vector<std::int16_t> nearEnd(far.size(), 0);
    for (std::size_t i = delay; i < far.size(); ++i) {
      // The near end holds only the echo, with no local talker, so ideal output is silence and any
      // output level is leftover echo.
      nearEnd[i] = static_cast<std::int16_t>(far[i - delay] / 2);
    }
    std::vector<std::int16_t> out(frame);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    std::vector<std::int16_t> cleaned;
    // Six seconds divide into whole 10 ms frames, so the loop covers the whole signal. Each
    // far/near pair must yield one output frame at once.
    for (std::size_t at = 0; at + frame <= far.size(); at += frame) {
      aec.PushFarData(aptest::Bytes(far) + at * 2, static_cast<unsigned>(frame * 2));
      aec.PushNearData(aptest::Bytes(nearEnd) + at * 2, static_cast<unsigned>(frame * 2));
      ASSERT_TRUE(aec.PopData(c.reportedDelayMs, &target, static_cast<unsigned>(frame * 2)));
      cleaned.insert(cleaned.end(), out.begin(), out.end());
    }
    // Measured once the canceller has converged (the last two seconds).
    const std::size_t from = static_cast<std::size_t>(c.rate) * 4;
    const double reduction =
        aptest::Db(aptest::Rms(nearEnd, from) / std::max(1.0, aptest::Rms(cleaned, from)));
    EXPECT_GT(reduction, 20.0) << c.rate << " Hz, echo " << c.echoDelayMs << " ms, reported "
                               << c.reportedDelayMs << " ms";
  }
}

TEST_F(VoiceProcessingTest, NoiseSuppressionLowersWhiteNoise) {
  for (int policy : {0, 1, 2}) {
    AudioNoiseSuppression ns;
    ASSERT_EQ(ns.Init(1, 16000, 16, policy), 320);
    const auto noise = aptest::WhiteNoise(16000 * 4, 1000.0, 5);
    // All 4 s go in at once, 128000 bytes, and come out as 400 pops of 320 bytes.
    ns.PushData(aptest::Bytes(noise), static_cast<unsigned>(noise.size() * 2));
    std::vector<std::int16_t> out(160);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    std::vector<std::int16_t> cleaned;
    while (ns.PopData(&target, 320)) cleaned.insert(cleaned.end(), out.begin(), out.end());
    // Equal sizes show that no frame was lost or added.
    ASSERT_EQ(cleaned.size(), noise.size());
    const double reduction =
        aptest::Db(aptest::Rms(noise, 32000) / std::max(1.0, aptest::Rms(cleaned, 32000)));
    EXPECT_GT(reduction, 6.0) << "policy " << policy;
  }
}

TEST_F(VoiceProcessingTest, GainControlLiftsAQuietSignalWithoutClipping) {
  for (int rate : {8000, 16000}) {
    AudioAutoGainControl agc;
    const int frameBytes = agc.Init(1, rate, 16);
    ASSERT_GT(frameBytes, 0);
    // A 300-amplitude sine has an RMS of about 212, so passing 20 dB needs more than ten times
    // that, about 2121.
    const auto quiet = aptest::Sine(rate, 1, 440.0, 300.0, static_cast<std::size_t>(rate) * 3);
    agc.PushData(aptest::Bytes(quiet), static_cast<unsigned>(quiet.size() * 2));
    std::vector<std::int16_t> out(static_cast<std::size_t>(frameBytes) / 2);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    std::vector<std::int16_t> lifted;
    while (agc.PopData(&target, static_cast<unsigned>(frameBytes))) {
      lifted.insert(lifted.end(), out.begin(), out.end());
    }
    ASSERT_EQ(lifted.size(), quiet.size());
    // The first second is skipped while the gain rises.
    const std::size_t from = static_cast<std::size_t>(rate);
    EXPECT_GT(aptest::Db(aptest::Rms(lifted, from) / aptest::Rms(quiet, from)), 20.0) << rate;
    int peak = 0;
    for (std::size_t i = from; i < lifted.size(); ++i) peak = std::max(peak, std::abs(int(lifted[i])));
    // A peak below 32767 means no sample reached full scale.
    EXPECT_LT(peak, 32767) << rate << " Hz: the limiter keeps it below full scale";
  }
}

TEST_F(VoiceProcessingTest, ReinitWithOtherParametersKeepsQueuedInput) {
  AudioAutoGainControl agc;
  ASSERT_EQ(agc.Init(1, 16000, 16), 320);
  // 240 samples, or 480 bytes, is one and a half frames at the 16 kHz size.
  const auto block = aptest::Sine(16000, 1, 440.0, 300.0, 240);
  agc.PushData(aptest::Bytes(block), 480);
  // After re-init at 8 kHz the frame is 160 bytes, so the same 480 queued bytes give exactly three
  // pops. The queue survives re-init and is split at the new size.
  ASSERT_EQ(agc.Init(1, 8000, 16), 160);
  std::vector<std::int16_t> out(160);
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_TRUE(agc.PopData(&target, 160));
  EXPECT_TRUE(agc.PopData(&target, 160));
  EXPECT_TRUE(agc.PopData(&target, 160));
  EXPECT_FALSE(agc.PopData(&target, 160));
  // A failed Init leaves no module behind.
  agc.PushData(aptest::Bytes(block), 480);
  // Two channels are refused with 0, and the bytes pushed just before cannot be popped.
  ASSERT_EQ(agc.Init(2, 8000, 16), 0);
  EXPECT_FALSE(agc.PopData(&target, 160));
}

}  // namespace
