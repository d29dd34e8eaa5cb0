/*
 * Tests the device enumeration against the simulated sound system. Each fixture test adds
 * endpoints, picks defaults, may schedule one failure, then lists one flow's devices through
 * AudioDeviceEnumerate and checks the records and the captured log lines. A parameter table maps
 * mix formats to the enumerated format code. Two tests without the fixture check the log callback
 * itself and the character-type locale; the locale check re-runs this same test binary as a child
 * with LC_ALL set and a filter that selects one disabled test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sim_sound_system.h"
#include "tests/mixta_audio_capture/capture_test_support.h"

namespace {

using capturetest::LogSink;
using mixta::audio_capture::AudioDeviceEnumerate;
using mixta::audio_capture::AudioDeviceInfo;
using platform::audio::Flow;
using platform::audio::SimOperation;
using platform::audio::SimSoundSystem;
using platform::audio::WaveFormat;

class AudioDeviceEnumerationTest : public capturetest::SimSoundTest {
 protected:
  void Add(const std::string& id, const std::string& name, Flow flow,
           WaveFormat format = WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, 48000)) {
    AddEndpoint(id, name, flow, format);
  }
  std::vector<AudioDeviceInfo> List(mixta::audio_capture::AudioDeviceType type) {
    AudioDeviceEnumerate enumerate(type);
    return enumerate.GetDeviceInfoCollection();
  }

};

struct FormatCase {
  const char* label;
  WaveFormat format;
  int bits;
};

// Lets gtest print a case by its label instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class AudioFormatBitsTest : public AudioDeviceEnumerationTest,
                            public ::testing::WithParamInterface<FormatCase> {};

// Besides the format code, channels and sample rate must pass through unchanged from the mix
// format.
TEST_P(AudioFormatBitsTest, MixFormatGivesItsFormatBits) {
  const FormatCase& c = GetParam();
  Add("ep", "Speakers", Flow::kRender, c.format);
  sim_->SetDefaultForAllRoles(Flow::kRender, "ep");
  auto devices = List(mixta::audio_capture::kRenderDevice);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].format, c.bits) << c.label;
  EXPECT_EQ(devices[0].channels, c.format.channels);
  EXPECT_EQ(devices[0].sampleRate, static_cast<int>(c.format.sampleRate));
}

using Sub = WaveFormat::SubFormat;
// Expected codes: PCM 8/16/24/32 give 1, 2, 4 and 8, float 32/64 give 16 and 32, widths with no
// code (20-bit PCM, 16-bit float) give 0, and extensible formats give the same codes as their
// plain tags.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioFormatBitsTest,
    ::testing::Values(
        FormatCase{"pcm8", WaveFormat::Make(WaveFormat::kTagPcm, 8, 1, 8000), 1},
        FormatCase{"pcm16", WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, 44100), 2},
        FormatCase{"pcm24", WaveFormat::Make(WaveFormat::kTagPcm, 24, 2, 48000), 4},
        FormatCase{"pcm32", WaveFormat::Make(WaveFormat::kTagPcm, 32, 2, 48000), 8},
        FormatCase{"pcm20", WaveFormat::Make(WaveFormat::kTagPcm, 20, 2, 48000), 0},
        FormatCase{"float32", WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, 48000), 16},
        FormatCase{"float64", WaveFormat::Make(WaveFormat::kTagFloat, 64, 2, 96000), 32},
        FormatCase{"float16", WaveFormat::Make(WaveFormat::kTagFloat, 16, 2, 48000), 0},
        FormatCase{"ext-float32", WaveFormat::MakeExtensible(Sub::kFloat, 32, 6, 48000, 0x3F), 16},
        FormatCase{"ext-pcm16", WaveFormat::MakeExtensible(Sub::kPcm, 16, 2, 48000, 0x3), 2},
        FormatCase{"ext-pcm20", WaveFormat::MakeExtensible(Sub::kPcm, 20, 2, 48000, 0x3), 0}),
    [](const ::testing::TestParamInfo<FormatCase>& param) {
      // gtest names allow only letters, digits and underscores, so "ext-float32" becomes
      // "ext_float32".
      std::string name = param.param.label;
      for (auto& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

// Each unsupported subformat is named in the log, and its record keeps its place and index but has
// an empty name and id.
TEST_F(AudioDeviceEnumerationTest, UnsupportedSubFormatsAreNamedAndTheRecordEmptied) {
  const std::pair<Sub, const char*> cases[] = {{Sub::kDrm, "no support format: DRM"},
                                               {Sub::kALaw, "no support format: A-law"},
                                               {Sub::kMuLaw, "no support format: μ-law"},
                                               {Sub::kAdpcm, "no support format: ADPCM"}};
  // n numbers the endpoints ep0 to ep3 so their ids differ.
  int n = 0;
  for (const auto& [sub, text] : cases) {
    Add("ep" + std::to_string(n++), "Odd", Flow::kRender,
        WaveFormat::MakeExtensible(sub, 16, 2, 48000, 0x3));
  }
  sim_->SetDefaultForAllRoles(Flow::kRender, "ep0");
  auto devices = List(mixta::audio_capture::kRenderDevice);
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& [sub, text] : cases) EXPECT_TRUE(LogSink::Instance().Contains(text)) << text;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(devices[i].index, i);
    EXPECT_TRUE(devices[i].name.empty());
    EXPECT_TRUE(devices[i].id.empty());
  }
}

// Records follow the order of addition within one flow, and index is the position in that flow's
// list: the capture endpoint sits between the two render ones, yet spk-2 is index 1. Mono 16-bit
// PCM at 16000 Hz gives code 2.
TEST_F(AudioDeviceEnumerationTest, ListsEndpointsOfOneKindInOrderWithTheirPlaces) {
  Add("spk-1", "Speakers", Flow::kRender);
  Add("mic-1", "Microphone", Flow::kCapture, WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 16000));
  Add("spk-2", "HDMI 扬声器", Flow::kRender);
  sim_->SetDefaultForAllRoles(Flow::kRender, "spk-2");
  sim_->SetDefaultForAllRoles(Flow::kCapture, "mic-1");

  auto render = List(mixta::audio_capture::kRenderDevice);
  ASSERT_EQ(render.size(), 2u);
  EXPECT_EQ(render[0].id, L"spk-1");
  EXPECT_EQ(render[1].id, L"spk-2");
  EXPECT_EQ(render[1].name, L"HDMI 扬声器");
  EXPECT_EQ(render[1].index, 1);
  EXPECT_FALSE(render[0].isDefault);
  EXPECT_TRUE(render[1].isDefault);
  EXPECT_EQ(render[0].type, mixta::audio_capture::kRenderDevice);

  auto capture = List(mixta::audio_capture::kCaptureDevice);
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(capture[0].id, L"mic-1");
  EXPECT_TRUE(capture[0].isDefault);
  EXPECT_EQ(capture[0].type, mixta::audio_capture::kCaptureDevice);
  EXPECT_EQ(capture[0].format, 2);
  EXPECT_EQ(capture[0].sampleRate, 16000);
}

// The default flag is matched by endpoint, not by name, since both endpoints share "USB Audio".
TEST_F(AudioDeviceEnumerationTest, OnlyTheDefaultEndpointIsDefaultWhenTwoShareAName) {
  Add("usb-a", "USB Audio", Flow::kRender);
  Add("usb-b", "USB Audio", Flow::kRender);
  sim_->SetDefaultForAllRoles(Flow::kRender, "usb-b");
  auto devices = List(mixta::audio_capture::kRenderDevice);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_FALSE(devices[0].isDefault);
  EXPECT_TRUE(devices[1].isDefault);
}

// Only the console role counts: "a" is flagged although "b" is the multimedia default.
TEST_F(AudioDeviceEnumerationTest, DefaultFlagFollowsTheConsoleRole) {
  Add("a", "A", Flow::kRender);
  Add("b", "B", Flow::kRender);
  sim_->SetDefault(Flow::kRender, platform::audio::Role::kConsole, "a");
  sim_->SetDefault(Flow::kRender, platform::audio::Role::kMultimedia, "b");
  auto devices = List(mixta::audio_capture::kRenderDevice);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0].isDefault);
  EXPECT_FALSE(devices[1].isDefault);
}

// The scheduled failure hits the first endpoint's activation only; that record keeps index 0 and
// its type but loses id and name, "b" is read normally, and both failure lines are logged.
TEST_F(AudioDeviceEnumerationTest, EndpointThatVanishesWhileReadKeepsItsPlaceWithoutIdentity) {
  Add("a", "A", Flow::kCapture);
  Add("b", "B", Flow::kCapture);
  sim_->SetDefaultForAllRoles(Flow::kCapture, "a");
  sim_->FailNext(SimOperation::kActivate, platform::audio::code::kNotFound);
  auto devices = List(mixta::audio_capture::kCaptureDevice);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].index, 0);
  EXPECT_TRUE(devices[0].id.empty());
  EXPECT_TRUE(devices[0].name.empty());
  EXPECT_EQ(devices[0].type, mixta::audio_capture::kCaptureDevice);
  EXPECT_EQ(devices[1].id, L"b");
  EXPECT_TRUE(LogSink::Instance().Contains("GetDeviceInfo failed."));
  EXPECT_TRUE(LogSink::Instance().Contains("IMMDevice::Activate failed."));
}

// An empty flow is not a failure: the list is empty and nothing is logged at level 2 or 3.
TEST_F(AudioDeviceEnumerationTest, NoEndpointsGiveAnEmptyListWithoutAFailureLine) {
  Add("a", "A", Flow::kRender);
  EXPECT_TRUE(List(mixta::audio_capture::kCaptureDevice).empty());
  EXPECT_EQ(LogSink::Instance().CountAtLevel(3), 0);
  EXPECT_EQ(LogSink::Instance().CountAtLevel(2), 0);
}

// A failed enumeration yields no records at all, not empty placeholders.
TEST_F(AudioDeviceEnumerationTest, FailedCountGivesAnEmptyList) {
  Add("a", "A", Flow::kRender);
  sim_->FailNext(SimOperation::kEnumerate, platform::audio::code::kFail);
  EXPECT_TRUE(List(mixta::audio_capture::kRenderDevice).empty());
  EXPECT_TRUE(LogSink::Instance().Contains("get DeviceCount failed."));
}

// Without the fixture this test sets the callback itself; the single expected record is the one
// the setter writes about itself, at level 1.
TEST(AudioCaptureLogCallbackTest, SettingTheCallbackWritesItsOwnRecordAtOnce) {
  LogSink::Instance().Clear();
  mixta::SetMixtaAudioCaptureLogCallback(&LogSink::Callback);
  auto lines = LogSink::Instance().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "SetMixtaAudioCaptureLogCallback");
  EXPECT_EQ(lines[0].file, "mixta_audio_capture");
  EXPECT_EQ(lines[0].line, 8);
  EXPECT_EQ(lines[0].function, "mixta::SetMixtaAudioCaptureLogCallback");
  EXPECT_EQ(lines[0].level, 1);

  mixta::SetMixtaAudioCaptureLogCallback(nullptr);
  // A sim is installed only so the enumeration has a sound system to query; with the callback
  // removed, none of these calls reach the sink.
  platform::audio::SetSoundSystem(std::make_shared<SimSoundSystem>());
  AudioDeviceEnumerate enumerate(mixta::audio_capture::kRenderDevice);
  mixta::audio_capture::MicrophoneCapture capture;
  capture.Stop();  // logs, but nowhere
  EXPECT_EQ(LogSink::Instance().Lines().size(), 1u);
  platform::audio::SetSoundSystem(nullptr);
}

// Run in a child with LC_ALL set: the library has applied it before main().
TEST(DISABLED_AudioCaptureLocaleChild, CharacterTypeLocaleIsTheEnvironments) {
  // A null name queries LC_CTYPE without changing it.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "C.UTF-8");
}

TEST(AudioCaptureLibraryLoadTest, LoadingSetsTheUsersCharacterTypeLocale) {
  // readlink writes no terminating NUL, so the buffer is zeroed and one byte is left free.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Re-runs this binary with only the disabled locale test and LC_ALL=C.UTF-8; an exit code of 0
  // within 30 seconds means the child passed.
  testsupport::ChildProcess child(
      self,
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=DISABLED_AudioCaptureLocaleChild.CharacterTypeLocaleIsTheEnvironments"},
      {{"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.WaitFor(std::chrono::seconds(30)), 0);
}

}  // namespace
