/*
 * Tests of the microphone and loopback capture facades, run against the simulated sound system
 * that the fixture owns as sim_. Each test adds endpoints first and registers its data callback
 * next, then starts a capture on a chosen or default device. It then feeds microphone packets,
 * plays on render endpoints or moves a virtual clock. It checks three things: the blocks that
 * BlockRecorder keeps from the callback, the lines LogSink collects, and how many streams the
 * simulator counts as running per endpoint. Together they cover refused and failing starts,
 * time-outs, thread priority, zero blocks, sample-format coercion, and following default endpoints
 * and format changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sim_sound_system.h"
#include "platform/thread/thread_priority.h"
#include "tests/mixta_audio_capture/capture_test_support.h"

namespace {

using capturetest::BlockRecorder;
using capturetest::LogSink;
using mixta::audio_capture::AudioDeviceInfo;
using mixta::audio_capture::LookbackCapture;
using mixta::audio_capture::MicrophoneCapture;
using platform::audio::Flow;
using platform::audio::Role;
using platform::audio::SimOperation;
using platform::audio::WaveFormat;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// 16-bit stereo PCM at 48 kHz is 4 bytes per frame; the 32-bit float stereo format below is 8
// bytes per frame, and the byte counts in the tests follow from these sizes.
const WaveFormat kStereo16 = WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 48000);
const WaveFormat kStereoFloat = WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, 48000);

// Byte i is seed + 7·i modulo 256, so Pattern(4, 3) is 3, 10, 17, 24. Since 7 is odd, any 256
// bytes in a row are all different, so a pattern of two or more bytes is never all zero and cannot
// be mistaken for a zero block.
std::vector<unsigned char> Pattern(size_t bytes, unsigned char seed) {
  std::vector<unsigned char> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(seed + i * 7);
  return data;
}

// An empty vector counts as all zero.
bool AllZero(const std::vector<unsigned char>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

class AudioCaptureTest : public capturetest::SimSoundTest {
 protected:
  // The id is also used as the endpoint's name. The period is in 100 ns units: the default 100000
  // is 10 ms, and 15000 is 1.5 ms.
  void Add(const std::string& id, Flow flow, WaveFormat format, int64_t period = 100000) {
    AddEndpoint(id, id, flow, format, period);
  }

  // The id is widened char by char, which keeps ASCII ids as they are. An empty id together with
  // isDefault asks for the default endpoint of the flow, which the follow tests rely on.
  static AudioDeviceInfo Device(const std::string& id, Flow flow, bool isDefault) {
    AudioDeviceInfo device;
    device.id = std::wstring(id.begin(), id.end());
    device.isDefault = isDefault;
    device.type = flow == Flow::kRender ? mixta::audio_capture::kRenderDevice
                                        : mixta::audio_capture::kCaptureDevice;
    return device;
  }

  // Each callback call adds one block to blocks_, with the format code, channel count and rate
  // that the capture reports alongside the bytes.
  template <typename Capture>
  void Record(Capture& capture) {
    capture.RegisterDataCallback(
        [this](const unsigned char* data, unsigned int bytes, unsigned long format,
               unsigned int channels,
               unsigned int rate) { blocks_.Add(data, bytes, format, channels, rate); });
  }

  BlockRecorder blocks_;
};

// --- The facades' states -------------------------------------------------

TEST_F(AudioCaptureTest, SecondStartIsRefusedAndLeavesTheRunningCaptureAlone) {
  // A second Start on a running microphone capture must fail, log the refusal, and leave the first
  // stream delivering; after Stop the simulator has no stream left on the endpoint.
  Add("mic", Flow::kCapture, kStereo16);
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  EXPECT_FALSE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  EXPECT_TRUE(LogSink::Instance().Contains("can not reopen."));
  EXPECT_TRUE(capture.IsCapturing());
  const auto packet = Pattern(192, 3);
  sim_->FeedMicrophone("mic", packet);
  EXPECT_TRUE(blocks_.WaitForBytes(packet));
  capture.Stop();
  EXPECT_FALSE(capture.IsCapturing());
  EXPECT_EQ(sim_->RunningStreams("mic"), 0);
}

TEST_F(AudioCaptureTest, LoopbackSecondStartIsRefused) {
  Add("spk", Flow::kRender, kStereoFloat);
  LookbackCapture capture;
  ASSERT_TRUE(capture.Start(Device("spk", Flow::kRender, false), 2));
  EXPECT_FALSE(capture.Start(Device("spk", Flow::kRender, false), 2));
  EXPECT_TRUE(LogSink::Instance().Contains("in captureing. can not reopen."));
  capture.Stop();
}

// Stop on facades that never started logs the not-running line once each at level 2, which gives
// two lines in all, and never logs the stop line.
TEST_F(AudioCaptureTest, StopWhileStoppedOnlyLogs) {
  Add("mic", Flow::kCapture, kStereo16);
  MicrophoneCapture microphone;
  LookbackCapture loopback;
  microphone.Stop();
  loopback.Stop();
  int count = 0;
  for (const auto& line : LogSink::Instance().Lines()) {
    if (line.text == "now not running capture,so can not stop!") {
      EXPECT_EQ(line.level, 2);
      ++count;
    }
  }
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(LogSink::Instance().Contains("stop audio capture."));
}

// The simulator step to fail, and the log line the capture must write when that step fails.
struct FailureCase {
  const char* label;
  SimOperation operation;
  const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class AudioCaptureFailedStartTest : public AudioCaptureTest,
                                    public ::testing::WithParamInterface<FailureCase> {};

// For every step in the list, a failed loopback Start must leave nothing running, and a retry on
// the same object must then start and deliver.
TEST_P(AudioCaptureFailedStartTest, FailedStartLeavesTheCaptureStoppedAndARetryWorks) {
  Add("spk", Flow::kRender, kStereoFloat);
  LookbackCapture capture;
  Record(capture);
  // The silence stream goes through the same steps first: fail both.
  sim_->FailNext(GetParam().operation, platform::audio::code::kFail, 2);
  // The simulator is told to fail this step twice, so the silence stream's attempt and the
  // capture's attempt both fail.
  EXPECT_FALSE(capture.Start(Device("spk", Flow::kRender, false), 2));
  EXPECT_TRUE(LogSink::Instance().Contains(GetParam().line)) << GetParam().label;
  EXPECT_TRUE(LogSink::Instance().Contains("start capture failed."));
  EXPECT_FALSE(capture.IsCapturing());
  // Nothing is left playing or capturing on the endpoint.
  EXPECT_EQ(sim_->RunningStreams("spk"), 0);

  ASSERT_TRUE(capture.Start(Device("spk", Flow::kRender, false), 2));
  EXPECT_TRUE(capture.IsCapturing());
  // Three blocks are expected without anything being fed or played.
  EXPECT_TRUE(blocks_.WaitForCount(3));
  capture.Stop();
  EXPECT_EQ(sim_->RunningStreams("spk"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AudioCaptureFailedStartTest,
    ::testing::Values(
        FailureCase{"activate", SimOperation::kActivate, "activate IAudioClient failed."},
        FailureCase{"period", SimOperation::kGetDevicePeriod,
                    "IAudioClient::GetDevicePeriod failed."},
        FailureCase{"mixformat", SimOperation::kGetMixFormat, "IAudioClient::GetMixFormat failed."},
        FailureCase{"initialize", SimOperation::kInitialize, "IAudioClient::Initialize failed."},
        FailureCase{"start", SimOperation::kStart, "IAudioClient::Start failed."},
        FailureCase{"session", SimOperation::kRegisterSessionListener,
                    "RegisterAudioSessionNotification failed."},
        FailureCase{"pick", SimOperation::kEnumerate, "pick device failed."}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.label; });

// A 4 s start delay is longer than Start waits, so Start reports failure, logs the time-out, and
// still stops and joins the thread. Once the delay is removed, a second Start opens exactly one
// stream.
TEST_F(AudioCaptureTest, StartThatTimesOutStopsItsThread) {
  Add("mic", Flow::kCapture, kStereo16);
  sim_->SetStartDelay(4000ms);
  MicrophoneCapture capture;
  EXPECT_FALSE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  EXPECT_TRUE(
      LogSink::Instance().Contains("wait timeout.thread is freeze? threadname:mixta_mic_capture"));
  // The late thread has been stopped and joined, not left beside the next one.
  EXPECT_TRUE(LogSink::Instance().Contains("exit thread:mixta_mic_capture"));
  EXPECT_EQ(sim_->RunningStreams("mic"), 0);
  sim_->SetStartDelay(0ms);
  EXPECT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  EXPECT_EQ(sim_->RunningStreams("mic"), 1);
}

// Only the first callback call sleeps, because exchange lets just one caller through. The 2.5 s
// sleep outlasts the 2000 ms stop time-out, so Stop must log the time-out yet still return only
// after the callback has finished. No callback may run after Stop has returned.
TEST_F(AudioCaptureTest, StopOfALateThreadWaitsForItInsteadOfKillingIt) {
  Add("mic", Flow::kCapture, kStereo16);
  MicrophoneCapture capture;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<int> callsAfterStop{0};
  std::atomic<bool> stopped{false};
  capture.RegisterDataCallback(
      [&](const unsigned char*, unsigned int, unsigned long, unsigned int, unsigned int) {
        if (stopped) ++callsAfterStop;
        if (!callbackDone.exchange(true)) {
          inCallback = true;
          std::this_thread::sleep_for(2500ms);  // longer than the stop time-out
          inCallback = false;
        }
      });
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }, 5s));
  capture.Stop();
  stopped = true;
  EXPECT_FALSE(inCallback.load());
  EXPECT_TRUE(LogSink::Instance().Contains("wait for thread exit timeout. ms:2000"));
  EXPECT_TRUE(LogSink::Instance().Contains("exit thread:mixta_mic_capture"));
  EXPECT_FALSE(capture.IsCapturing());
  EXPECT_EQ(callsAfterStop.load(), 0);
}

// The capture thread keeps pace with its device ahead of ordinary threads
// where the system allows it, and captures all the same where it does not.
TEST_F(AudioCaptureTest, CaptureThreadRunsAheadOfOrdinaryThreadsWhereAllowed) {
  Add("mic", Flow::kCapture, kStereo16);
  bool allowed = false;
  std::thread([&] { allowed = platform::thread::RaiseCurrentThreadPriority(); }).join();
  // 100 lies outside the niceness range a thread can have, so it marks a capture thread that has
  // not yet reported.
  std::atomic<int> captureNiceness{100};
  MicrophoneCapture capture;
  capture.RegisterDataCallback(
      [&](const unsigned char*, unsigned int, unsigned long, unsigned int, unsigned int) {
        captureNiceness = platform::thread::CurrentThreadNiceness();
      });
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  sim_->FeedMicrophone("mic", Pattern(192, 5));
  ASSERT_TRUE(WaitUntil([&] { return captureNiceness != 100; }, 10s));
  capture.Stop();
  const int ordinary = platform::thread::CurrentThreadNiceness();
  // Where raising is allowed, the capture thread must be less nice than an ordinary thread. Where
  // it is not, it must be equally nice and log that the priority was not raised.
  if (allowed) {
    EXPECT_LT(captureNiceness.load(), ordinary);
  } else {
    EXPECT_EQ(captureNiceness.load(), ordinary);
    EXPECT_TRUE(LogSink::Instance().Contains("thread priority not raised:mixta_mic_capture"));
  }
}

// A running loopback holds two streams on the endpoint; leaving the scope must bring the count
// back to zero and log the stop.
TEST_F(AudioCaptureTest, DestructionStopsARunningCapture) {
  Add("spk", Flow::kRender, kStereoFloat);
  {
    LookbackCapture capture;
    ASSERT_TRUE(capture.Start(Device("spk", Flow::kRender, false), 2));
    // The capture and its silence stream.
    EXPECT_EQ(sim_->RunningStreams("spk"), 2);
  }
  EXPECT_EQ(sim_->RunningStreams("spk"), 0);
  EXPECT_TRUE(LogSink::Instance().Contains("stop audio capture."));
}

// --- Zero blocks and packets ---------------------------------------------

class AudioCaptureVirtualTimeTest : public AudioCaptureTest {
 protected:
  // With the virtual clock in place, the capture's timer fires only when clock_ is advanced, so
  // each Step yields a block of known size.
  void SetUp() override {
    AudioCaptureTest::SetUp();
    clock_ = &sim_->UseVirtualClock();
  }
  // Moves time on and waits for the one block the timer then delivers.
  capturetest::Block Step(std::chrono::microseconds step) {
    const size_t before = blocks_.Count();
    clock_->Advance(step);
    if (!blocks_.WaitForCount(before + 1)) {
      ADD_FAILURE() << "no block after the clock moved";
      return {};
    }
    return blocks_.Blocks().back();
  }
  platform::audio::VirtualClock* clock_ = nullptr;
};

TEST_F(AudioCaptureVirtualTimeTest, ZeroBlocksCoverTheTimeUntilTheFirstPacket) {
  Add("mic", Flow::kCapture, kStereo16);  // 10 ms period: the timer every 5 ms
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));

  // 5 ms at 48 kHz is 240 frames; at 4 bytes a frame that makes 960 zero bytes. Format code 2 is
  // the code the test asked for when it called Start.
  auto block = Step(5ms);
  EXPECT_EQ(block.bytes.size(), 960u);  // 240 frames of 16-bit stereo
  EXPECT_TRUE(AllZero(block.bytes));
  EXPECT_EQ(block.format, 2u);
  EXPECT_EQ(block.channels, 2u);
  EXPECT_EQ(block.sampleRate, 48000u);
  EXPECT_EQ(Step(5ms).bytes.size(), 960u);
  // 7 ms is 336 frames, so 1344 bytes.
  EXPECT_EQ(Step(7ms).bytes.size(), 1344u);

  // A stall longer than a second gives one second of zeros, not more.
  block = Step(3s);
  // 48000 frames of 4 bytes: a cap of one second, however long the clock moved.
  EXPECT_EQ(block.bytes.size(), 192000u);

  const auto packet = Pattern(480, 9);
  sim_->FeedMicrophone("mic", packet);
  EXPECT_EQ(Step(5ms).bytes, packet);

  // After the first packet the timer brings no more zeros.
  const auto second = Pattern(96, 1);
  sim_->FeedMicrophone("mic", second);
  EXPECT_EQ(Step(5ms).bytes, second);
  EXPECT_TRUE(LogSink::Instance().Contains("this device can capture data."));
  capture.Stop();
}

// The period is 1.5 ms, yet each 1 ms step gives one block of 48 frames, or 192 bytes.
TEST_F(AudioCaptureVirtualTimeTest, ShortDevicePeriodStillWakesEveryMillisecond) {
  Add("mic", Flow::kCapture, kStereo16, 15000);  // 1.5 ms
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(1ms).bytes.size(), 192u);
  capture.Stop();
}

// Two packets of 100 and 37 frames must come out unchanged, in order and next to each other, each
// tagged int16, stereo, 48 kHz.
TEST_F(AudioCaptureTest, PacketsArriveByteExactWithTheirFormat) {
  Add("mic", Flow::kCapture, kStereo16);
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  const auto first = Pattern(4 * 100, 11);
  const auto second = Pattern(4 * 37, 200);
  sim_->FeedMicrophone("mic", first);
  sim_->FeedMicrophone("mic", second);
  ASSERT_TRUE(blocks_.WaitForBytes(second));
  const auto blocks = blocks_.Blocks();
  auto it = std::find_if(blocks.begin(), blocks.end(),
                         [&](const capturetest::Block& b) { return b.bytes == first; });
  ASSERT_NE(it, blocks.end());
  ASSERT_NE(it + 1, blocks.end());
  EXPECT_EQ((it + 1)->bytes, second);
  EXPECT_EQ(it->format, 2u);
  EXPECT_EQ(it->channels, 2u);
  EXPECT_EQ(it->sampleRate, 48000u);
  capture.Stop();
}

// A packet the simulator marks silent must be delivered as 400 zero bytes, never with its noise.
// The marker fed after it shows that the silent packet has already been handled.
TEST_F(AudioCaptureTest, PacketsFlaggedSilentArriveAsZeros) {
  Add("mic", Flow::kCapture, kStereo16);
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), 2));
  const auto noise = Pattern(400, 77);
  sim_->FeedMicrophone("mic", noise, true);
  const auto marker = Pattern(8, 5);
  sim_->FeedMicrophone("mic", marker);
  ASSERT_TRUE(blocks_.WaitForBytes(marker));
  const auto blocks = blocks_.Blocks();
  EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(),
                           [&](const capturetest::Block& b) { return b.bytes == noise; }));
  EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const capturetest::Block& b) {
    return b.bytes.size() == 400 && AllZero(b.bytes);
  }));
  capture.Stop();
}

// requested is the sample code passed to Start, delivered the code each block must carry, and
// bytesPerFrame the size of one stereo frame in that code. The list pairs 2 with 4 bytes, 4 with
// 6, 8 with 8, 16 with 8 and 32 with 16, and an unknown 3 falls back to 2.
struct CoerceCase {
  const char* label;
  unsigned long requested;
  unsigned long delivered;
  size_t bytesPerFrame;
};

void PrintTo(const CoerceCase& c, std::ostream* os) { *os << c.label; }

class AudioCaptureCoerceTest : public AudioCaptureTest,
                               public ::testing::WithParamInterface<CoerceCase> {};

TEST_P(AudioCaptureCoerceTest, FloatMixFormatIsCoercedToTheRequestedSamples) {
  Add("mic", Flow::kCapture, kStereoFloat);
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("mic", Flow::kCapture, false), GetParam().requested));
  // 80 bytes make 10 stereo float frames; the loop sets all 20 samples to 0.5.
  std::vector<unsigned char> half(8 * 10);
  for (size_t i = 0; i < 20; ++i) {
    const float value = 0.5f;
    std::memcpy(half.data() + i * 4, &value, 4);
  }
  sim_->FeedMicrophone("mic", half);
  // The test waits for a block with real samples. Then every block, zero blocks included, must
  // carry the delivered code and a whole number of frames.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& b : blocks_.Blocks()) {
          if (!AllZero(b.bytes)) return true;
        }
        return false;
      },
      5s));
  for (const auto& b : blocks_.Blocks()) {
    EXPECT_EQ(b.format, GetParam().delivered);
    EXPECT_EQ(b.channels, 2u);
    EXPECT_EQ(b.sampleRate, 48000u);
    EXPECT_EQ(b.bytes.size() % GetParam().bytesPerFrame, 0u);
  }
  capture.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioCaptureCoerceTest,
    ::testing::Values(CoerceCase{"int16", 2, 2, 4}, CoerceCase{"int24", 4, 4, 6},
                      CoerceCase{"int32", 8, 8, 8}, CoerceCase{"float32", 16, 16, 8},
                      CoerceCase{"float64", 32, 32, 16}, CoerceCase{"unknown_is_int16", 3, 2, 4}),
    [](const ::testing::TestParamInfo<CoerceCase>& param) { return param.param.label; });

// --- Following the default endpoint --------------------------------------

class AudioCaptureFollowTest : public AudioCaptureTest {
 protected:
  // There are two render and two capture endpoints, and a and mic-a are the defaults of their flow
  // for every role.
  void SetUp() override {
    AudioCaptureTest::SetUp();
    Add("a", Flow::kRender, kStereoFloat);
    Add("b", Flow::kRender, kStereoFloat);
    Add("mic-a", Flow::kCapture, kStereo16);
    Add("mic-b", Flow::kCapture, kStereo16);
    sim_->SetDefaultForAllRoles(Flow::kRender, "a");
    sim_->SetDefaultForAllRoles(Flow::kCapture, "mic-a");
  }
  // Plays a marker on the endpoint until it comes back through loopback.
  bool Hears(const std::string& endpoint, unsigned char seed) {
    std::vector<unsigned char> bytes(8 * 16);
    for (size_t i = 0; i < 32; ++i) {
      const float value = static_cast<float>(seed + i) / 1000.0f;
      std::memcpy(bytes.data() + i * 4, &value, 4);
    }
    return WaitUntil(
        [&] {
          sim_->Play(endpoint, bytes);
          for (const auto& block : blocks_.Blocks()) {
            if (block.bytes.size() == 16 * 4 && !AllZero(block.bytes)) {
              int16_t first;
              std::memcpy(&first, block.bytes.data(), 2);
              if (first == static_cast<int16_t>(std::lround(seed / 1000.0 * 32767.0))) return true;
            }
          }
          return false;
        },
        5s);
  }
};

// The loopback starts on the default a, holding its capture and its silence stream there. A
// multimedia default change to b must move both streams to b, empty a, and keep the capture
// running.
TEST_F(AudioCaptureFollowTest, MultimediaDefaultChangeMovesLoopbackAndSilenceToTheNewEndpoint) {
  LookbackCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kRender, true), 2));
  EXPECT_TRUE(Hears("a", 10));
  EXPECT_EQ(sim_->RunningStreams("a"), 2);

  sim_->SetDefault(Flow::kRender, Role::kMultimedia, "b");
  EXPECT_TRUE(WaitUntil([&] { return sim_->RunningStreams("b") == 2; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return sim_->RunningStreams("a") == 0; }, 5s));
  blocks_.Clear();
  EXPECT_TRUE(Hears("b", 20));
  // The silence stream plays on the new endpoint.
  const auto rendered = sim_->RenderedFrames("b");
  EXPECT_TRUE(WaitUntil([&] { return sim_->RenderedFrames("b") > rendered; }, 5s));
  EXPECT_TRUE(capture.IsCapturing());
  EXPECT_TRUE(LogSink::Instance().Contains("switch stream success."));
  capture.Stop();
}

// Console and communications changes on the render flow, and a multimedia change on the capture
// flow, must not move the loopback. The loopback logs that the role is skipped and never starts a
// switch.
TEST_F(AudioCaptureFollowTest, OtherRolesAndTheOtherFlowAreIgnored) {
  LookbackCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kRender, true), 2));
  sim_->SetDefault(Flow::kRender, Role::kConsole, "b");
  sim_->SetDefault(Flow::kRender, Role::kCommunications, "b");
  sim_->SetDefault(Flow::kCapture, Role::kMultimedia, "mic-b");
  EXPECT_TRUE(Hears("a", 30));
  EXPECT_EQ(sim_->RunningStreams("b"), 0);
  EXPECT_TRUE(LogSink::Instance().Contains("ERole not we inuse. so skip this message."));
  EXPECT_FALSE(LogSink::Instance().Contains("start switch stream"));
  capture.Stop();
}

// The microphone ignores the render change but must reopen on mic-b once that becomes the
// multimedia capture default.
TEST_F(AudioCaptureFollowTest, MicrophoneFollowsTheMultimediaCaptureDefault) {
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kCapture, true), 2));
  sim_->SetDefault(Flow::kRender, Role::kMultimedia, "b");  // not its flow
  sim_->SetDefault(Flow::kCapture, Role::kMultimedia, "mic-b");
  ASSERT_TRUE(WaitUntil([&] { return sim_->RunningStreams("mic-b") == 1; }, 5s));
  const auto packet = Pattern(64, 42);
  sim_->FeedMicrophone("mic-b", packet);
  EXPECT_TRUE(blocks_.WaitForBytes(packet));
  capture.Stop();
}

// Removal of the current endpoint before the new default is set must still end with both streams
// on b.
TEST_F(AudioCaptureFollowTest, RemovalThenDefaultChangeSwitches) {
  LookbackCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kRender, true), 2));
  sim_->RemoveEndpoint("a");
  sim_->SetDefaultForAllRoles(Flow::kRender, "b");
  EXPECT_TRUE(WaitUntil([&] { return sim_->RunningStreams("b") == 2; }, 5s));
  EXPECT_TRUE(Hears("b", 40));
  EXPECT_TRUE(capture.IsCapturing());
  capture.Stop();
}

// The reverse order must give the same result.
TEST_F(AudioCaptureFollowTest, DefaultChangeThenRemovalSwitches) {
  LookbackCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kRender, true), 2));
  sim_->SetDefaultForAllRoles(Flow::kRender, "b");
  sim_->RemoveEndpoint("a");
  EXPECT_TRUE(WaitUntil([&] { return sim_->RunningStreams("b") == 2; }, 5s));
  EXPECT_TRUE(Hears("b", 50));
  EXPECT_TRUE(capture.IsCapturing());
  capture.Stop();
}

// With no other capture default, removal ends the capture by itself and logs that no device was
// found. Stop is still called before the capture is started again on mic-b.
TEST_F(AudioCaptureFollowTest, RemovalWithoutNewDefaultEndsTheCaptureAndSaysSo) {
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kCapture, true), 2));
  sim_->RemoveEndpoint("mic-a");
  EXPECT_TRUE(WaitUntil([&] { return !capture.IsCapturing(); }, 5s));
  EXPECT_TRUE(LogSink::Instance().Contains("not found new device to switch."));
  // Stop joins the ended loop; a new start works.
  capture.Stop();
  sim_->SetDefaultForAllRoles(Flow::kCapture, "mic-b");
  ASSERT_TRUE(capture.Start(Device("", Flow::kCapture, true), 2));
  const auto packet = Pattern(32, 8);
  sim_->FeedMicrophone("mic-b", packet);
  EXPECT_TRUE(blocks_.WaitForBytes(packet));
  capture.Stop();
}

// Which switch request the simulator raises: removal of the endpoint, or a change of the default.
struct ChosenCase {
  const char* label;
  bool removal;
};

void PrintTo(const ChosenCase& c, std::ostream* os) { *os << c.label; }

class AudioCaptureChosenEndpointTest : public AudioCaptureFollowTest,
                                       public ::testing::WithParamInterface<ChosenCase> {};

// A capture started on a named endpoint does not follow: either request ends its loop with the
// failed-switch line and opens nothing on mic-b.
TEST_P(AudioCaptureChosenEndpointTest, ChosenEndpointEndsItsLoopOnASwitchRequest) {
  MicrophoneCapture capture;
  ASSERT_TRUE(capture.Start(Device("mic-a", Flow::kCapture, false), 2));
  if (GetParam().removal) {
    sim_->RemoveEndpoint("mic-a");
  } else {
    sim_->SetDefault(Flow::kCapture, Role::kMultimedia, "mic-b");
  }
  EXPECT_TRUE(WaitUntil([&] { return !capture.IsCapturing(); }, 5s));
  EXPECT_TRUE(LogSink::Instance().Contains("switch stream flag:false.switch stream failed."));
  EXPECT_EQ(sim_->RunningStreams("mic-b"), 0);
  capture.Stop();
}

INSTANTIATE_TEST_SUITE_P(Requests, AudioCaptureChosenEndpointTest,
                         ::testing::Values(ChosenCase{"default_change", false},
                                           ChosenCase{"removal", true}),
                         [](const ::testing::TestParamInfo<ChosenCase>& param) {
                           return param.param.label;
                         });

// The endpoint's format changes to 16-bit mono at 16 kHz, so the 20-byte packet is 10 frames.
// Every block that carries it must report one channel and 16000 Hz.
TEST_F(AudioCaptureFollowTest, FormatChangeReopensTheStreamInTheNewFormat) {
  MicrophoneCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("", Flow::kCapture, true), 2));
  sim_->ChangeFormat("mic-a", WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 16000));
  const auto packet = Pattern(20, 4);
  // Fed until the reopened stream runs and hands it over.
  ASSERT_TRUE(WaitUntil(
      [&] {
        sim_->FeedMicrophone("mic-a", packet);
        for (const auto& block : blocks_.Blocks()) {
          if (block.bytes == packet) return true;
        }
        return false;
      },
      5s));
  EXPECT_TRUE(LogSink::Instance().Contains("switch stream success."));
  for (const auto& block : blocks_.Blocks()) {
    if (block.bytes != packet) continue;
    EXPECT_EQ(block.channels, 1u);
    EXPECT_EQ(block.sampleRate, 16000u);
  }
  capture.Stop();
}

// Nothing is played on the endpoint, yet the log line must appear and the simulator must count
// rendered frames on it.
TEST_F(AudioCaptureTest, LoopbackOfAQuietEndpointStillDelivers) {
  Add("spk", Flow::kRender, kStereoFloat);
  LookbackCapture capture;
  Record(capture);
  ASSERT_TRUE(capture.Start(Device("spk", Flow::kRender, false), 2));
  // The silence stream makes the endpoint produce packets though nothing plays.
  EXPECT_TRUE(LogSink::Instance().WaitFor("this device can capture data."));
  EXPECT_GT(sim_->RenderedFrames("spk"), 0u);
  capture.Stop();
}

}  // namespace
