// The recorder program recording through a fault of its sound server: a
// beep played into the speakers and a white flash on the screen, made at the
// moment the beep reaches the speakers, stand together in the saved MP4
// before the fault and after it, and the MP4's sound lasts as long as its
// picture. The recording is started, stopped and saved as a user does.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/platform/audio/beep_player.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/av_sync.h"
#include "tests/support/beeps_and_flashes.h"
#include "tests/support/recorder_run.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PulseDaemon;

// What the sound server goes through during the recording. The fault begins
// with begin, lasts `lasts`, and ends with end; quiet: no beep is due while
// it lasts (a stopped or dead server plays nothing).
struct Fault {
  std::function<void(PulseDaemon&, testsupport::BeepPlayer&)> begin;
  std::chrono::milliseconds lasts;
  std::function<void(PulseDaemon&, testsupport::BeepPlayer&)> end;
  bool quiet;
};

struct FaultCase {
  const char* name;
  Fault fault;
};

// The row's name, where a test's parameter is shown.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

// The beeper's stream comes back once the server takes it again.
void OpenAgain(testsupport::BeepPlayer& beeper, const std::string& sink) {
  EXPECT_TRUE(testsupport::WaitUntil([&] { return beeper.Open(sink); }, 20s))
      << "the beeps' stream did not come back";
}

void Nothing(PulseDaemon&, testsupport::BeepPlayer&) {}

const FaultCase kFaults[] = {
    {"NoFault", {Nothing, 0ms, Nothing, false}},
    {"ServerStoppedTenSeconds",
     {[](PulseDaemon& daemon, testsupport::BeepPlayer&) { daemon.Pause(); },
      10s,
      [](PulseDaemon& daemon, testsupport::BeepPlayer& beeper) {
        daemon.Resume();
        EXPECT_TRUE(daemon.WaitUntilAnswering());
        // The beeps' stream lives on through the stop as any player's does.
        if (!beeper.Feed()) OpenAgain(beeper, PulseDaemon::kSpeakers);
      },
      true}},
    {"ServerKilledAndStartedAgain",
     {[](PulseDaemon& daemon, testsupport::BeepPlayer& beeper) {
        daemon.Kill();
        beeper.Close();
      },
      3s,
      [](PulseDaemon& daemon, testsupport::BeepPlayer& beeper) {
        EXPECT_TRUE(daemon.StartAgain()) << daemon.failure();
        OpenAgain(beeper, PulseDaemon::kSpeakers);
        // Nothing the new server renders at first can be heard on time by
        // anyone: the beeps go on once it plays as it goes.
        EXPECT_TRUE(beeper.WaitUntilTheSinkPlays(20s)) << "the restarted server plays nothing";
      },
      true}},
    {"DefaultOutputChanged",
     {[](PulseDaemon& daemon, testsupport::BeepPlayer& beeper) {
        // As a desktop does when headphones are plugged in: the new output
        // is the default and what plays moves to it. The beeps' stream is
        // tied to its sink; it is opened on the new one.
        beeper.Close();
        EXPECT_TRUE(daemon.Pactl({"set-default-sink", PulseDaemon::kHeadphones}));
        std::string inputs;
        EXPECT_TRUE(daemon.Pactl({"list", "short", "sink-inputs"}, &inputs));
        std::istringstream lines(inputs);
        for (std::string line; std::getline(lines, line);) {
          const std::string index = line.substr(0, line.find('\t'));
          if (!index.empty()) daemon.Pactl({"move-sink-input", index, PulseDaemon::kHeadphones});
        }
        OpenAgain(beeper, PulseDaemon::kHeadphones);
        // The headphones were idle: like a server started afresh, the sink
        // renders its first stretch in one piece, later than it is heard.
        EXPECT_TRUE(beeper.WaitUntilTheSinkPlays(20s)) << "the headphones play nothing";
      },
      0ms, Nothing, false}},
    {"MicrophoneUnpluggedTenSeconds",
     {[](PulseDaemon& daemon, testsupport::BeepPlayer&) { EXPECT_TRUE(daemon.UnplugMicrophone()); },
      10s,
      [](PulseDaemon& daemon, testsupport::BeepPlayer&) { EXPECT_TRUE(daemon.PlugMicrophoneIn()); },
      false}},
};

class SoundFaultSyncTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    daemon_ = std::make_unique<PulseDaemon>(PulseDaemon::Microphone::kFed);
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
    displayForTools_.Set("DISPLAY", display_.displayName());
    painter_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(painter_->connected());
    beeps_ = std::make_unique<testsupport::BeepsAndFlashes>(*painter_, kWidth, kHeight);
    environment_ = {{"DISPLAY", display_.displayName()},
                    {"PULSE_SERVER", daemon_->server()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"LC_ALL", "en_US.UTF-8"}};
  }

  // The fault of the row, on the test's sound server and beeps.
  testsupport::TimedFault Timed(const Fault& fault) {
    return {[&] { fault.begin(*daemon_, beeps_->beeper()); }, fault.lasts,
            [&] { fault.end(*daemon_, beeps_->beeper()); }, fault.quiet};
  }

  std::string Mp4() const {
    for (const auto& file : testsupport::ListFiles(run_.drive())) {
      if (std::filesystem::path(file).extension() == ".mp4") return file;
    }
    return {};
  }

  // The recorder's own words on its sound during the fault.
  std::string SoundLog() const {
    std::istringstream lines(run_.Logs());
    std::string picked;
    for (std::string line; std::getline(lines, line);) {
      for (const char* word : {"sound", "capture", "pcmInput", "device", "microphone"}) {
        if (line.find(word) != std::string::npos && line.find("pts:") == std::string::npos) {
          picked += line + "\n";
          break;
        }
      }
    }
    return picked;
  }

  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;
  testsupport::XvfbServer display_{kWidth, kHeight};
  std::unique_ptr<PulseDaemon> daemon_;
  testsupport::ScopedEnvironment displayForTools_;
  std::unique_ptr<testsupport::XPainter> painter_;
  std::unique_ptr<testsupport::BeepsAndFlashes> beeps_;
  testsupport::RecorderRun run_;
  std::map<std::string, std::string> environment_;
};

TEST_P(SoundFaultSyncTest, BeepsStayWithTheirFlashesAndTheStreamsEndTogether) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate")) << run_.Logs();
  ASSERT_TRUE(beeps_->beeper().Open(PulseDaemon::kSpeakers));
  // A second launch asks for a recording; the one microphone leads to the
  // countdown and the recording.
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog("开始录制计时器", 1, 30s)) << run_.Logs();

  beeps_->MakeThrough(Timed(GetParam().fault));

  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  beeps_->beeper().Close();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = Mp4();
  ASSERT_FALSE(mp4.empty()) << "no MP4 saved";

  const testsupport::AvSync sync =
      testsupport::MeasureAvSync(mp4, testsupport::BeepsAndFlashes::kHz);
  // Printed once, failed or not: what was made and what the recorder said.
  std::cout << beeps_->Describe() << "recorder's log on its sound:\n" << SoundLog();
  const std::string report = sync.Describe();
  EXPECT_EQ(beeps_->OutOfStep(sync), "") << report;
  if (!HasFailure()) std::cout << report;

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SoundFaultSyncTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
