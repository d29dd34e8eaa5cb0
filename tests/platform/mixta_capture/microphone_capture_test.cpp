/*
 * Exercises MicrophoneCapture, first against a SimSoundSystem installed with SetSoundSystem, then
 * against a real PulseAudio daemon. The simulation holds two capture endpoints with different mix
 * formats and one speaker. Tests list microphones, start a capture by display name, feed bytes
 * into the simulated endpoint, and poll the Received collector with WaitUntil until the expected
 * block arrives. Stop, restart and destruction are checked through the simulation's count of
 * running streams.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/sim_sound_system.h"
#include "platform/mixta_capture/MicrophoneCapture.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::Flow;
using platform::audio::SimEndpoint;
using platform::audio::SimSoundSystem;
using platform::audio::WaveFormat;
using testsupport::WaitUntil;

// Collects the data callbacks, which arrive on the capture's own thread, while the test thread
// polls.
struct Received {
  // Copies each block into its own vector so Has can later compare it whole, and keeps the format
  // of the latest call.
  void Add(unsigned char* data, unsigned int bytes, int bits, int channels, int rate) {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(data, data + bytes);
    lastBits = bits;
    lastChannels = channels;
    lastRate = rate;
    ++calls;
  }
  // Looks for an exact block. A fed buffer is found only if it arrives as one unchanged block.
  bool Has(const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& block : blocks) {
      if (block == bytes) return true;
    }
    return false;
  }
  // Guards blocks and the last* fields. The call count is atomic instead, so it can be read
  // without the lock.
  std::mutex mutex;
  std::vector<std::vector<unsigned char>> blocks;
  int lastBits = 0;
  int lastChannels = 0;
  int lastRate = 0;
  std::atomic<int> calls{0};
};

class MixtaMicrophoneSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_shared<SimSoundSystem>();
    // A 16-bit stereo 44100 Hz PCM microphone, followed by a 32-bit float mono 48000 Hz one. The
    // non-ASCII name checks that wide-string names survive.
    Add("usb-1", "USB 麦克风", WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 44100));
    Add("jack-1", "Line In", WaveFormat::Make(WaveFormat::kTagFloat, 32, 1, 48000));
    // The speaker's flow is left at its default. The listing test expects only the two capture
    // endpoints, so it must stay unlisted.
    SimEndpoint speaker;
    speaker.id = "spk";
    speaker.name = "Speakers";
    sim_->AddEndpoint(speaker);
    // jack-1 is made the default, yet the listing still starts with usb-1. So the order follows
    // the endpoints, not the default.
    sim_->SetDefaultForAllRoles(Flow::kCapture, "jack-1");
    platform::audio::SetSoundSystem(sim_);
  }
  // Removes the simulation so later tests in the process reach the real sound system.
  void TearDown() override { platform::audio::SetSoundSystem(nullptr); }

  void Add(const std::string& id, const std::string& name, WaveFormat format) {
    SimEndpoint endpoint;
    endpoint.id = id;
    endpoint.name = name;
    endpoint.flow = Flow::kCapture;
    endpoint.mixFormat = format;
    sim_->AddEndpoint(endpoint);
  }

  // The callback holds a reference, so Received must outlive the capture. Each test declares
  // Received first so the capture is destroyed first.
  MicrophoneCapture::DataCallback Into(Received& received) {
    return [&received](unsigned char* data, unsigned int bytes, int bits, int channels, int rate) {
      received.Add(data, bytes, bits, channels, rate);
    };
  }

  std::shared_ptr<SimSoundSystem> sim_;
};

TEST_F(MixtaMicrophoneSimTest, ListsTheMicrophonesPresentNowInOrder) {
  auto microphones = MicrophoneCapture::GetMicrophones();
  ASSERT_EQ(microphones.size(), 2u);
  EXPECT_EQ(microphones.front().id, L"usb-1");
  EXPECT_EQ(microphones.front().name, L"USB 麦克风");
  EXPECT_EQ(microphones.back().id, L"jack-1");
  sim_->RemoveEndpoint("usb-1");
  microphones = MicrophoneCapture::GetMicrophones();
  ASSERT_EQ(microphones.size(), 1u);
  EXPECT_EQ(microphones.front().id, L"jack-1");
}

// A sound system that cannot be asked is told apart from one without
// microphones; the plain listing stays empty as before.
TEST_F(MixtaMicrophoneSimTest, ListingThatCannotAskTheSoundSystemSaysSo) {
  // Makes the next two enumerations fail. TryGetMicrophones uses the first and reports no answer.
  // GetMicrophones uses the second and returns an empty list. The third call succeeds.
  sim_->FailNext(platform::audio::SimOperation::kEnumerate,
                 platform::audio::code::kServiceNotRunning, 2);
  EXPECT_FALSE(MicrophoneCapture::TryGetMicrophones().has_value());
  EXPECT_TRUE(MicrophoneCapture::GetMicrophones().empty());
  const auto listed = MicrophoneCapture::TryGetMicrophones();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  sim_->RemoveEndpoint("usb-1");
  sim_->RemoveEndpoint("jack-1");
  // With no endpoints left, the answer is present but empty, unlike a failed query.
  const auto none = MicrophoneCapture::TryGetMicrophones();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(MixtaMicrophoneSimTest, ListingFromSeveralThreadsAtOnceGivesTheSameList) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Four threads doing twenty listings each give 80 calls, and each must see both microphones.
      for (int j = 0; j < 20; ++j) good += MicrophoneCapture::GetMicrophones().size() == 2;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

TEST_F(MixtaMicrophoneSimTest, StartsByNameAndDeliversIntegerPcm) {
  Received received;
  MicrophoneCapture capture(Into(received));
  // Volume is set by display name, and the simulation records the level on the endpoint's id.
  EXPECT_TRUE(capture.SetMicrophoneVolume(L"USB 麦克风", 100));
  EXPECT_EQ(sim_->InputVolume("usb-1"), 100);
  ASSERT_TRUE(capture.StartMicrophone(L"USB 麦克风"));
  // 128 bytes make 32 frames of 16-bit stereo, 4 bytes each. The i*3+1 pattern makes any
  // reordering or conversion change the block.
  std::vector<unsigned char> pcm(4 * 32);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 3 + 1);
  sim_->FeedMicrophone("usb-1", pcm);
  // Integer PCM must pass through untouched, with its own bits, channels and rate.
  ASSERT_TRUE(WaitUntil([&] { return received.Has(pcm); }, 5s));
  EXPECT_EQ(received.lastBits, 16);
  EXPECT_EQ(received.lastChannels, 2);
  EXPECT_EQ(received.lastRate, 44100);
  capture.StopMicrophone();
}

TEST_F(MixtaMicrophoneSimTest, FloatMicrophoneArrivesAsSixteenBitPcm) {
  Received received;
  MicrophoneCapture capture(Into(received));
  ASSERT_TRUE(capture.StartMicrophone(L"Line In"));
  // Eight mono float samples, each 0.5.
  std::vector<unsigned char> pcm(4 * 8);
  const float half = 0.5f;
  for (size_t i = 0; i < 8; ++i) std::memcpy(pcm.data() + 4 * i, &half, 4);
  sim_->FeedMicrophone("jack-1", pcm);
  std::vector<unsigned char> expected(2 * 8);
  // 0.5 scaled by 32768 gives 16384, so float input is expected to come out as 16-bit integers.
  const int16_t value = 16384;
  for (size_t i = 0; i < 8; ++i) std::memcpy(expected.data() + 2 * i, &value, 2);
  ASSERT_TRUE(WaitUntil([&] { return received.Has(expected); }, 5s));
  // The callback reports 16 bits even though the endpoint's format is 32-bit float.
  EXPECT_EQ(received.lastBits, 16);
  EXPECT_EQ(received.lastChannels, 1);
  capture.StopMicrophone();
}

TEST_F(MixtaMicrophoneSimTest, UnknownNameOrAnIdDoesNotStart) {
  Received received;
  MicrophoneCapture capture(Into(received));
  EXPECT_FALSE(capture.StartMicrophone(L"No Such Microphone"));
  // Start looks up display names only, so an endpoint id finds nothing.
  EXPECT_FALSE(capture.StartMicrophone(L"usb-1"));  // the id is not a name
  EXPECT_FALSE(capture.SetMicrophoneVolume(L"No Such Microphone", 100));
  capture.StopMicrophone();
  // The failed starts must leave no stream open.
  EXPECT_EQ(sim_->RunningStreams("usb-1"), 0);
}

TEST_F(MixtaMicrophoneSimTest, NoDataCallAfterStopAndRestartOfTheSameObjectWorks) {
  Received received;
  MicrophoneCapture capture(Into(received));
  // Stop before any start is allowed and has no effect.
  capture.StopMicrophone();  // nothing started: fine
  ASSERT_TRUE(capture.StartMicrophone(L"USB 麦克风"));
  // Waiting for a first call ensures the stop below hits a running stream.
  ASSERT_TRUE(WaitUntil([&] { return received.calls.load() > 0; }, 5s));
  capture.StopMicrophone();
  const int calls = received.calls.load();
  EXPECT_EQ(sim_->RunningStreams("usb-1"), 0);
  // Bytes fed after the stop must produce no call within 30 ms.
  sim_->FeedMicrophone("usb-1", std::vector<unsigned char>(64, 1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(received.calls.load(), calls);

  ASSERT_TRUE(capture.StartMicrophone(L"Line In"));
  EXPECT_EQ(sim_->RunningStreams("jack-1"), 1);
  // Starting while running replaces the old stream, so jack-1 drops to zero streams.
  ASSERT_TRUE(capture.StartMicrophone(L"USB 麦克风"));  // a running capture is replaced
  EXPECT_EQ(sim_->RunningStreams("jack-1"), 0);
  EXPECT_EQ(sim_->RunningStreams("usb-1"), 1);
}

TEST_F(MixtaMicrophoneSimTest, DestructionEndsTheCapture) {
  Received received;
  {
    // The capture is never stopped explicitly, so only its destructor can end the stream.
    MicrophoneCapture capture(Into(received));
    ASSERT_TRUE(capture.StartMicrophone(L"USB 麦克风"));
  }
  EXPECT_EQ(sim_->RunningStreams("usb-1"), 0);
}

TEST_F(MixtaMicrophoneSimTest, LogCallbackReceivesTheLibrarysLines) {
  // The log callback is a lambda without captures, so the counter must have static storage for the
  // lambda to reach it.
  static std::atomic<int> lines{0};
  SetMixtaCaptureLogCallback([](const char*, int, const char*, int, const char*) { ++lines; });
  Received received;
  MicrophoneCapture capture(Into(received));
  EXPECT_FALSE(capture.StartMicrophone(L"No Such Microphone"));
  EXPECT_GT(lines.load(), 0);
  // A null callback stops the logging, so a second failed start adds no lines.
  SetMixtaCaptureLogCallback(nullptr);
  const int before = lines.load();
  EXPECT_FALSE(capture.StartMicrophone(L"No Such Microphone"));
  EXPECT_EQ(lines.load(), before);
}

TEST(MixtaMicrophonePulseTest, SineSourceIsCapturedByName) {
  testsupport::PulseDaemon daemon;
  // Skips instead of failing when no PulseAudio daemon can be started.
  if (!daemon.running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon.failure();
  // Removes any installed simulation so the real sound system answers.
  platform::audio::SetSoundSystem(nullptr);

  std::wstring name;
  for (const auto& microphone : MicrophoneCapture::GetMicrophones()) {
    // The test looks for the daemon's source by its id, then captures it by its display name.
    if (microphone.id == L"tavix_sine") name = microphone.name;
  }
  ASSERT_EQ(name, L"Tavix Sine Microphone");

  std::mutex mutex;
  std::vector<double> samples;
  int rate = 0;
  MicrophoneCapture capture(
      [&](unsigned char* data, unsigned int bytes, int bits, int channels, int sampleRate) {
        // A failed ASSERT here records the failure and returns only from this call.
        ASSERT_EQ(bits, 16);
        std::lock_guard<std::mutex> lock(mutex);
        rate = sampleRate;
        // Steps one frame at a time, 2 bytes times the channel count, and keeps each frame's first
        // channel. The i+2 bound skips a trailing partial sample.
        for (unsigned int i = 0; i + 2 <= bytes; i += 2u * static_cast<unsigned>(channels)) {
          int16_t value;
          std::memcpy(&value, data + i, 2);
          // Scales the 16-bit value to the range [-1, 1).
          samples.push_back(value / 32768.0);
        }
      });
  capture.SetMicrophoneVolume(name, 100);
  ASSERT_TRUE(capture.StartMicrophone(name));
  // Past the zeros before the first packet, half a second of the tone.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // 48000 samples make one second at the expected rate.
        return samples.size() >= 48000;
      },
      20s));
  capture.StopMicrophone();
  std::vector<double> tone;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps only the last 24000 samples, half a second, so the zeros before the first packet are
    // left out.
    tone.assign(samples.end() - 24000, samples.end());
  }
  ASSERT_EQ(rate, 48000);
  const double at440 = testsupport::TonePower(tone, rate, 440);
  for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0}) {
    // The 440 Hz power must be more than 100 times that at each nearby frequency.
    EXPECT_GT(at440, 100 * testsupport::TonePower(tone, rate, other)) << other;
  }
  platform::audio::SetSoundSystem(nullptr);
}

}  // namespace
