/*
 * Drives loopback capture against a real PulseAudio daemon started for each test, and skips when
 * none can run. A 1 kHz tone file is played into a sink while LookbackCapture's callback feeds
 * ToneCollector, which keeps the left channel of 16-bit blocks and marks where sound first
 * appeared. ExpectPeakAt1kHz then waits for a quarter second of that tone and requires its power
 * at 1 kHz to dominate neighbouring frequencies. The tests cover capturing a named sink, following
 * a changed default sink, and bounded failure while the server is paused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sound_system.h"
#include "tests/mixta_audio_capture/capture_test_support.h"
#include "tests/platform/audio/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using mixta::audio_capture::AudioDeviceInfo;
using mixta::audio_capture::LookbackCapture;
using testsupport::PulseDaemon;
using testsupport::WaitUntil;

// Collects the left channel of 16-bit blocks; remembers where the sound began.
class ToneCollector {
 public:
  void Add(const unsigned char* data, unsigned int bytes, unsigned long format,
           unsigned int channels, unsigned int rate) {
    // Only format code 2 (16-bit PCM in the enumeration table) is collected; a zero channel count
    // would make the loop's step zero.
    if (format != 2 || channels == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    // Steps one frame (2 × channels bytes) and reads its first sample; `i + 2 <= bytes` skips a
    // partial sample. With 2 channels and 8 bytes, i is 0 and 4, giving two samples.
    for (unsigned int i = 0; i + 2 <= bytes; i += 2 * channels) {
      int16_t value;
      std::memcpy(&value, data + i, 2);
      // firstSound_ indexes the first nonzero sample since the last Clear, across all blocks.
      if (value != 0 && firstSound_ < 0) firstSound_ = static_cast<long>(samples_.size());
      samples_.push_back(value / 32768.0);
    }
  }
  // A quarter second of sound, once there is that much after its start.
  bool Tone(std::vector<double>* tone, unsigned int* rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstSound_ < 0 || rate_ == 0) return false;
    // Skips a tenth of a second past the onset: at 48000 Hz the start is firstSound_ + 4800 and
    // the length 12000, so 16800 samples after the onset are needed.
    const size_t start = static_cast<size_t>(firstSound_) + rate_ / 10;
    const size_t length = rate_ / 4;
    if (samples_.size() < start + length) return false;
    tone->assign(samples_.begin() + static_cast<long>(start),
                 samples_.begin() + static_cast<long>(start + length));
    *rate = rate_;
    return true;
  }
  // rate_ is kept; the next Add overwrites it.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    firstSound_ = -1;
  }

 private:
  std::mutex mutex_;
  std::vector<double> samples_;
  long firstSound_ = -1;
  unsigned int rate_ = 0;
};

class AudioCapturePulseLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<PulseDaemon>();
    // GTEST_SKIP here skips the test body, but TearDown still runs.
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
    platform::audio::SetSoundSystem(nullptr);
    tonePath_ = daemon_->folder() + "/tone.raw";
    testsupport::WriteToneFile(tonePath_, 1000, 4, 16000);
  }
  void TearDown() override { platform::audio::SetSoundSystem(nullptr); }

  std::unique_ptr<testsupport::ChildProcess> Play(const std::string& sink) {
    return daemon_->PlayRaw(sink, tonePath_);
  }

  // Waits up to 20 s for the tone, which must have positive power at 1 kHz and more than 100 times
  // the power at each listed frequency.
  void ExpectPeakAt1kHz() {
    std::vector<double> tone;
    unsigned int rate = 0;
    ASSERT_TRUE(WaitUntil([&] { return collector_.Tone(&tone, &rate); }, 20s));
    const double at1k = testsupport::TonePower(tone, static_cast<int>(rate), 1000);
    EXPECT_GT(at1k, 0.0);
    for (double other : {250.0, 500.0, 750.0, 1250.0, 1500.0, 2000.0, 3000.0}) {
      EXPECT_GT(at1k, 100 * testsupport::TonePower(tone, static_cast<int>(rate), other)) << other;
    }
  }

  // The lambda captures this, so the capture must stop or be destroyed before the fixture; every
  // test declares its capture locally.
  void Record(LookbackCapture& capture) {
    capture.RegisterDataCallback(
        [this](const unsigned char* data, unsigned int bytes, unsigned long format,
               unsigned int channels,
               unsigned int rate) { collector_.Add(data, bytes, format, channels, rate); });
  }

  std::unique_ptr<PulseDaemon> daemon_;
  std::string tonePath_;
  ToneCollector collector_;
};

TEST_F(AudioCapturePulseLoopbackTest, ToneIntoANullSinkArrivesThroughLoopback) {
  mixta::audio_capture::AudioDeviceEnumerate enumerate(mixta::audio_capture::kRenderDevice);
  AudioDeviceInfo speakers;
  for (const auto& device : enumerate.GetDeviceInfoCollection()) {
    // Picks the sink by id; if it is absent, speakers stays default-built and the name assertion
    // fails.
    if (device.id == L"tavix_speakers") speakers = device;
  }
  ASSERT_EQ(speakers.name, L"Tavix Speakers");
  EXPECT_TRUE(speakers.isDefault);
  EXPECT_EQ(speakers.channels, 2);
  EXPECT_EQ(speakers.sampleRate, 48000);
  EXPECT_EQ(speakers.format, 2);

  LookbackCapture capture;
  Record(capture);
  // Cleared so Start is given this sink as a named device; the following test instead sets
  // isDefault with no id in order to follow the default.
  speakers.isDefault = false;
  ASSERT_TRUE(capture.Start(speakers, 2));
  auto player = Play(PulseDaemon::kSpeakers);
  ExpectPeakAt1kHz();
  EXPECT_TRUE(capture.IsCapturing());
  capture.Stop();
}

TEST_F(AudioCapturePulseLoopbackTest, DefaultCaptureFollowsANewDefaultSink) {
  LookbackCapture capture;
  Record(capture);
  AudioDeviceInfo followDefault;
  followDefault.isDefault = true;
  followDefault.type = mixta::audio_capture::kRenderDevice;
  ASSERT_TRUE(capture.Start(followDefault, 2));
  // The callback is set only after Start, so the sink holds the setter's own record and the lines
  // from the switch onward.
  capturetest::LogSink::Instance().Clear();
  mixta::SetMixtaAudioCaptureLogCallback(&capturetest::LogSink::Callback);
  ASSERT_TRUE(daemon_->Pactl({"set-default-sink", PulseDaemon::kHeadphones}));
  ASSERT_TRUE(capturetest::LogSink::Instance().WaitFor("switch stream success."));
  // Drops samples from the old sink so the onset is found in the tone played to the new one.
  collector_.Clear();
  auto player = Play(PulseDaemon::kHeadphones);
  ExpectPeakAt1kHz();
  capture.Stop();
  mixta::SetMixtaAudioCaptureLogCallback(nullptr);
}

// A sound server that stops answering (SIGSTOP): a running capture stops,
// and a new one fails to start, each within a few seconds instead of for as
// long as the server stays stopped; once it answers again a start records.
TEST_F(AudioCapturePulseLoopbackTest, StalledServerFailsTheStartInTimeAndTheNextStartRecords) {
  // The silence stream's and the capture's start time-outs, with the late
  // threads' exits, and ample room for a loaded machine.
  const auto bound = 5s + 2 * (platform::audio::kServerAnswerLimit + 1s) + 10s;
  AudioDeviceInfo followDefault;
  followDefault.isDefault = true;
  followDefault.type = mixta::audio_capture::kRenderDevice;
  LookbackCapture running;
  ASSERT_TRUE(running.Start(followDefault, 2));

  daemon_->Pause();
  auto before = std::chrono::steady_clock::now();
  // With the server paused, Stop must still return within the bound and leave the capture stopped.
  running.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, bound);
  EXPECT_FALSE(running.IsCapturing());

  before = std::chrono::steady_clock::now();
  {
    // Scoped so that the destruction of the failed capture is timed as well.
    LookbackCapture stalled;
    EXPECT_FALSE(stalled.Start(followDefault, 2));
    EXPECT_FALSE(stalled.IsCapturing());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, bound);

  daemon_->Resume();
  ASSERT_TRUE(daemon_->WaitUntilAnswering());
  LookbackCapture capture;
  Record(capture);
  // The capture's first call after the server's first answer succeeds.
  ASSERT_TRUE(WaitUntil([&] { return capture.Start(followDefault, 2); }, 30s));
  auto player = Play(PulseDaemon::kSpeakers);
  ExpectPeakAt1kHz();
  capture.Stop();
}

}  // namespace
