/*
 * Tests the audio layer without real hardware. A table checks ConvertSamples between sample
 * encodings. A simulated sound system with one stereo speaker and one mono microphone is then used
 * to exercise loopback capture, render padding driven by a virtual clock, microphone feeding,
 * listener notifications, injected failures and format negotiation. Each simulated test gets a
 * fresh fixture from SetUp, and its streams go through Activate and Initialize before Start, as
 * Open does. The last test checks that the environment picks the simulation as the process-wide
 * sound system and that it stays cached until it is cleared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audio/sim_sound_system.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::ConvertSamples;
using platform::audio::DisconnectReason;
using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Result;
using platform::audio::Role;
using platform::audio::SimEndpoint;
using platform::audio::SimOperation;
using platform::audio::SimSoundSystem;
using platform::audio::SoundStream;
using platform::audio::StreamFlags;
using platform::audio::WaveFormat;
namespace code = platform::audio::code;

// Copies the values' in-memory bytes, so expected buffers carry the host's byte order;
// Bytes<int16_t>({1, 2}) gives four bytes.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// One conversion case: the input bytes are in format `from` and the expected output bytes are in
// format `to`. The label names the generated test.
struct ConvertCase {
  const char* label;
  WaveFormat from;
  std::vector<uint8_t> in;
  WaveFormat to;
  std::vector<uint8_t> out;
};

// gtest prints a failing parameter with this, so the report shows the label instead of raw byte
// vectors.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.label; }

class SoundConvertTest : public ::testing::TestWithParam<ConvertCase> {};

// The frame count is the input byte length divided by the source block alignment, so each case's
// input must hold whole frames.
TEST_P(SoundConvertTest, ConvertsSampleByValue) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(
      ConvertSamples(GetParam().from, GetParam().in.data(),
                     static_cast<uint32_t>(GetParam().in.size() / GetParam().from.blockAlign),
                     GetParam().to, &out));
  EXPECT_EQ(out, GetParam().out);
}

// All four formats are mono at 48 kHz and differ only in tag and bit depth, so the table tests
// sample encoding alone.
const WaveFormat kMono16 = WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000);
const WaveFormat kMonoFloat = WaveFormat::Make(WaveFormat::kTagFloat, 32, 1, 48000);
const WaveFormat kMono8 = WaveFormat::Make(WaveFormat::kTagPcm, 8, 1, 48000);
const WaveFormat kMono24 = WaveFormat::Make(WaveFormat::kTagPcm, 24, 1, 48000);

// The expected values fix the scale. Float 0.5 gives 16384, -1.0 gives -32767, and out-of-range
// 2.0 saturates to 32767. In the other direction, int16 -32768 gives float -1.0. Going to 8-bit, 0
// becomes 128 and -32768 becomes 1. The three 24-bit bytes must read as a negative sample that
// gives -16384.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundConvertTest,
    ::testing::Values(
        ConvertCase{"float_to_int16", kMonoFloat, Bytes<float>({0.5f, -1.0f, 2.0f}), kMono16,
                    Bytes<int16_t>({16384, -32767, 32767})},
        ConvertCase{"int16_to_float", kMono16, Bytes<int16_t>({16384, -32768}), kMonoFloat,
                    Bytes<float>({0.5f, -1.0f})},
        ConvertCase{"int16_to_int8", kMono16, Bytes<int16_t>({0, -32768}), kMono8, {128, 1}},
        ConvertCase{
            "int24_negative", kMono24, {0x00, 0x00, 0xC0}, kMono16, Bytes<int16_t>({-16384})}),
    [](const ::testing::TestParamInfo<ConvertCase>& param) { return param.param.label; });

// Both calls return false: 20-bit PCM is not a handled sample type, and going from one channel to
// two is refused. The 8 zero bytes are enough for one frame of either format.
TEST(SoundConvertTest, RefusesUnknownSamplesAndChannelChanges) {
  std::vector<uint8_t> out;
  const uint8_t in[8] = {};
  EXPECT_FALSE(
      ConvertSamples(WaveFormat::Make(WaveFormat::kTagPcm, 20, 1, 48000), in, 1, kMono16, &out));
  EXPECT_FALSE(
      ConvertSamples(kMono16, in, 1, WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 48000), &out));
}

class SimSoundSystemTest : public ::testing::Test {
 protected:
  // The speaker keeps the SimEndpoint default flow and the tests use it for rendering. The
  // microphone is set to capture and is mono, so the two endpoints differ in flow and in channel
  // count.
  void SetUp() override {
    SimEndpoint speaker;
    speaker.id = "spk";
    speaker.name = "Speakers";
    speaker.mixFormat = WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 48000);
    sim_.AddEndpoint(speaker);
    SimEndpoint mic;
    mic.id = "mic";
    mic.name = "Mic";
    mic.flow = Flow::kCapture;
    mic.mixFormat = WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000);
    sim_.AddEndpoint(mic);
  }

  // A duration of 100000 gives a 480-frame buffer at 48 kHz, which is 10 ms (see the padding
  // test). EXPECT rather than ASSERT is used because gtest's fatal assertions cannot return a
  // value.
  std::unique_ptr<SoundStream> Open(const std::string& id, bool loopback) {
    std::unique_ptr<SoundStream> stream;
    EXPECT_TRUE(sim_.Activate(id, &stream).Succeeded());
    WaveFormat mix;
    stream->GetMixFormat(&mix);
    StreamFlags flags;
    flags.loopback = loopback;
    EXPECT_TRUE(stream->Initialize(mix, flags, 100000).Succeeded());
    return stream;
  }

  SimSoundSystem sim_;
};

TEST_F(SimSoundSystemTest, WhatARenderStreamPlaysArrivesInTheLoopbackOfItsEndpoint) {
  // The loopback stream is started before the render stream so it receives everything the render
  // stream releases.
  auto loopback = Open("spk", true);
  auto render = Open("spk", false);
  ASSERT_TRUE(loopback->Start().Succeeded());
  ASSERT_TRUE(render->Start().Succeeded());
  uint8_t* buffer = nullptr;
  // Two stereo 16-bit frames are 8 bytes, which is exactly the four int16 values copied in.
  ASSERT_TRUE(render->AcquireRenderBuffer(2, &buffer).Succeeded());
  const auto played = Bytes<int16_t>({1, 2, 3, 4});
  std::memcpy(buffer, played.data(), played.size());
  ASSERT_TRUE(render->ReleaseRenderBuffer(2, false).Succeeded());
  ASSERT_TRUE(render->AcquireRenderBuffer(1, &buffer).Succeeded());
  // The buffer is filled with nonzero bytes but released with the silent flag, so the loopback
  // must see zeros instead.
  std::memset(buffer, 0x55, 4);
  ASSERT_TRUE(render->ReleaseRenderBuffer(1, true).Succeeded());  // silent: zeros

  // Each release arrives as its own packet: first 2 frames, then 1, then none is pending.
  uint32_t frames = 0;
  ASSERT_TRUE(loopback->GetNextPacketSize(&frames).Succeeded());
  ASSERT_EQ(frames, 2u);
  const uint8_t* data = nullptr;
  uint32_t flags = 0;
  ASSERT_TRUE(loopback->AcquirePacket(&data, &frames, &flags).Succeeded());
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), played);
  loopback->ReleasePacket(frames);
  ASSERT_TRUE(loopback->AcquirePacket(&data, &frames, &flags).Succeeded());
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>(4, 0));
  loopback->ReleasePacket(frames);
  ASSERT_TRUE(loopback->GetNextPacketSize(&frames).Succeeded());
  EXPECT_EQ(frames, 0u);
  // The endpoint counts every frame rendered, silent ones included: 2 + 1 = 3.
  EXPECT_EQ(sim_.RenderedFrames("spk"), 3u);
}

TEST_F(SimSoundSystemTest, RenderPaddingDrainsWithTheClock) {
  // The virtual clock is chosen before Open so the stream's padding follows it instead of real
  // time.
  auto& clock = sim_.UseVirtualClock();
  auto render = Open("spk", false);
  uint32_t size = 0;
  ASSERT_TRUE(render->GetBufferSize(&size).Succeeded());
  EXPECT_EQ(size, 480u);  // 10 ms at 48 kHz
  ASSERT_TRUE(render->Start().Succeeded());
  uint8_t* buffer = nullptr;
  ASSERT_TRUE(render->AcquireRenderBuffer(size, &buffer).Succeeded());
  ASSERT_TRUE(render->ReleaseRenderBuffer(size, true).Succeeded());
  uint32_t padding = 0;
  render->GetCurrentPadding(&padding);
  EXPECT_EQ(padding, 480u);
  // Once the padding equals the whole 480-frame buffer, even one more frame is refused.
  EXPECT_EQ(render->AcquireRenderBuffer(1, &buffer).code, code::kBufferTooLarge);
  clock.Advance(5ms);
  render->GetCurrentPadding(&padding);
  // 5 ms at 48 frames per ms drains 240 of the 480 frames.
  EXPECT_EQ(padding, 240u);
  clock.Advance(1s);
  render->GetCurrentPadding(&padding);
  // Padding stops at zero however far the clock runs past the drain.
  EXPECT_EQ(padding, 0u);
}

TEST_F(SimSoundSystemTest, MicrophoneDeliversFedBytesWithTheirFlags) {
  auto mic = Open("mic", false);
  // Bytes fed before Start are not queued, so the first packet holds only the two samples fed
  // after Start.
  sim_.FeedMicrophone("mic", Bytes<int16_t>({7}));  // not started: dropped
  ASSERT_TRUE(mic->Start().Succeeded());
  sim_.FeedMicrophone("mic", Bytes<int16_t>({1, 2}), true);
  const uint8_t* data = nullptr;
  uint32_t frames = 0;
  uint32_t flags = 0;
  ASSERT_TRUE(mic->AcquirePacket(&data, &frames, &flags).Succeeded());
  EXPECT_EQ(frames, 2u);
  // The `true` argument marks the fed data silent, and the packet's flags carry exactly
  // kPacketSilent.
  EXPECT_EQ(flags, platform::audio::kPacketSilent);
}

// Both listener kinds write into one vector, so the order between endpoint and session callbacks
// can be compared. Enum values are recorded as integers.
struct Recorder : platform::audio::EndpointListener, platform::audio::SessionListener {
  void OnDefaultDeviceChanged(Flow flow, Role role, const std::string& id) override {
    events.push_back("default " + std::to_string(static_cast<int>(flow)) + " " +
                     std::to_string(static_cast<int>(role)) + " " + id);
  }
  void OnDeviceRemoved(const std::string& id) override { events.push_back("removed " + id); }
  void OnSessionDisconnected(DisconnectReason reason) override {
    events.push_back("session " + std::to_string(static_cast<int>(reason)));
  }
  std::vector<std::string> events;
};

// The expected sequence: the default change prints render 0 and multimedia 1. The format change
// sends session reason 2, and Start then reports kDeviceInvalidated. Removing the endpoint sends
// session reason 0 before the endpoint listener hears "removed". After both listeners are
// unregistered, a further SetDefault adds no event. The removed speaker leaves no render default.
TEST_F(SimSoundSystemTest, NotificationsReachRegisteredListenersOnly) {
  Recorder recorder;
  auto stream = Open("spk", true);
  ASSERT_TRUE(sim_.RegisterEndpointListener(&recorder).Succeeded());
  ASSERT_TRUE(stream->RegisterSessionListener(&recorder).Succeeded());
  sim_.SetDefault(Flow::kRender, Role::kMultimedia, "spk");
  sim_.ChangeFormat("spk", WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, 44100));
  EXPECT_EQ(stream->Start().code, code::kDeviceInvalidated);
  sim_.RemoveEndpoint("spk");
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"default 0 1 spk", "session 2", "session 0", "removed spk"}));
  EXPECT_EQ(stream->UnregisterSessionListener(&recorder).code, code::kOk);
  // A second unregistration of the same listener reports kNotFound instead of succeeding again.
  EXPECT_EQ(stream->UnregisterSessionListener(&recorder).code, code::kNotFound);
  EXPECT_TRUE(sim_.UnregisterEndpointListener(&recorder).Succeeded());
  sim_.SetDefault(Flow::kCapture, Role::kConsole, "mic");
  EXPECT_EQ(recorder.events.size(), 4u);
  EndpointInfo info;
  EXPECT_EQ(sim_.DefaultEndpoint(Flow::kRender, Role::kMultimedia, &info).code, code::kNotFound);
  EXPECT_TRUE(sim_.DefaultEndpoint(Flow::kCapture, Role::kConsole, &info).Succeeded());
  EXPECT_EQ(info.name, "Mic");
}

TEST_F(SimSoundSystemTest, InjectedFailuresHitTheNamedCallsOnly) {
  // The count of 2 fails the next two Activate calls only; the third succeeds and ActiveEndpoints
  // is not affected.
  sim_.FailNext(SimOperation::kActivate, code::kNotFound, 2);
  std::unique_ptr<SoundStream> stream;
  EXPECT_EQ(sim_.Activate("mic", &stream).code, code::kNotFound);
  EXPECT_EQ(sim_.Activate("mic", &stream).code, code::kNotFound);
  EXPECT_TRUE(sim_.Activate("mic", &stream).Succeeded());
  std::vector<EndpointInfo> endpoints;
  ASSERT_TRUE(sim_.ActiveEndpoints(Flow::kCapture, &endpoints).Succeeded());
  EXPECT_EQ(endpoints.size(), 1u);
}

// The microphone mixes 16-bit mono at 48 kHz. A float format with the same layout is accepted as
// is (kOk). A different channel count and rate gives kFalse, with a closest format that keeps the
// mix's channels and rate. 12-bit PCM is refused outright.
TEST_F(SimSoundSystemTest, FormatSupportOffersTheClosestMatchForOtherLayouts) {
  auto stream = Open("mic", false);
  WaveFormat closest;
  EXPECT_EQ(
      stream->IsFormatSupported(WaveFormat::Make(WaveFormat::kTagFloat, 32, 1, 48000), &closest)
          .code,
      code::kOk);
  EXPECT_EQ(
      stream->IsFormatSupported(WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 44100), &closest).code,
      code::kFalse);
  EXPECT_EQ(closest.channels, 1);
  EXPECT_EQ(closest.sampleRate, 48000u);
  EXPECT_EQ(
      stream->IsFormatSupported(WaveFormat::Make(WaveFormat::kTagPcm, 12, 1, 48000), &closest).code,
      code::kUnsupportedFormat);
}

TEST(SoundSystemChoiceTest, SimulationIsChosenByTheEnvironment) {
  ::setenv("TAVIX_PLATFORM", "sim", 1);
  // Clearing the installed system makes the next GetSoundSystem build one anew, this time under
  // the environment set above.
  platform::audio::SetSoundSystem(nullptr);
  auto system = platform::audio::GetSoundSystem();
  ASSERT_NE(std::dynamic_pointer_cast<SimSoundSystem>(system), nullptr);
  std::vector<EndpointInfo> endpoints;
  ASSERT_TRUE(system->ActiveEndpoints(Flow::kCapture, &endpoints).Succeeded());
  EXPECT_EQ(endpoints.size(), 1u);
  // A second call returns the same instance, so the choice is cached.
  EXPECT_EQ(platform::audio::GetSoundSystem(), system);
  // Cleared again together with the environment, so later tests in this process build their own
  // system.
  platform::audio::SetSoundSystem(nullptr);
  ::unsetenv("TAVIX_PLATFORM");
}

}  // namespace
