// The recorder program recording through a fault of its sound server: a
// beep played into the speakers and a white flash on the screen, made at the
// moment the beep reaches the speakers, stand together in the saved MP4
// before the fault and after it, and the MP4's sound lasts as long as its
// picture. The recording is started, stopped and saved as a user does.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/audio/beep_player.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/av_sync.h"
#include "tests/support/recorder_run.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::PulseDaemon;

constexpr double kBeepHz = 1000;
constexpr auto kBeepLength = 250ms;
// Uneven gaps between beeps: sound shifted by whole gaps never passes for
// sound in step with its picture.
constexpr std::chrono::milliseconds kGaps[] = {2000ms, 2700ms, 3400ms, 2300ms, 3100ms};
constexpr auto kFirstBeep = 1500ms;
constexpr auto kFaultAt = 8s;
constexpr auto kRecordedAfterFault = 16s;
// No beep is made this close to the fault, so none is cut by it.
constexpr auto kClearOfFault = 1s;
constexpr double kMostOffset = 0.15;
constexpr double kMostLengthDifference = 0.5;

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

// One beep with its flash, as the test made them.
struct Made {
  double due;       // seconds since the recording began
  double late;      // how much after the beep's arrival the flash went up
  bool afterFault;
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
    // A dark screen, a program's window under the recorder's windows that
    // come later (a full-screen window no window manager manages is taken
    // for a screen locker); the flash over everything.
    painter_->CreateWindow(0, 0, kWidth, kHeight, 0, true);
    flash_ = painter_->CreateWindow(0, 0, kWidth, kHeight, 0xFFFFFF);
    painter_->Unmap(flash_);
    environment_ = {{"DISPLAY", display_.displayName()},
                    {"PULSE_SERVER", daemon_->server()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"LC_ALL", "en_US.UTF-8"}};
  }

  // Beeps and flashes from the start of the recording on, the fault at its
  // time, until the recording has run on after the fault.
  void BeepThroughTheFault(const Fault& fault) {
    const auto began = Clock::now();
    const auto seconds = [&](Clock::time_point at) {
      return std::chrono::duration<double>(at - began).count();
    };
    auto nextBeep = began + kFirstBeep;
    std::size_t gap = 0;
    std::optional<Clock::time_point> faultEnds;
    std::optional<Clock::time_point> flashDue;
    bool flashShown = false;
    bool faultOver = false;
    auto endAt = Clock::time_point::max();
    while (Clock::now() < endAt || flashDue) {
      const auto now = Clock::now();
      if (beeper_.open()) beeper_.Feed();
      if (flashDue && !flashShown && now >= *flashDue) {
        const auto shown = Clock::now();
        painter_->Map(flash_);
        flashShown = true;
        made_.push_back({seconds(*flashDue), std::chrono::duration<double>(shown - *flashDue).count(),
                         faultOver});
      }
      if (flashShown && now >= *flashDue + kBeepLength) {
        painter_->Unmap(flash_);
        flashDue.reset();
        flashShown = false;
      }
      if (!faultEnds && !flashDue && now >= began + kFaultAt) {
        faultAt_ = seconds(now);
        fault.begin(*daemon_, beeper_);
        faultEnds = Clock::now() + fault.lasts;
      }
      if (faultEnds && !faultOver && !flashDue && now >= *faultEnds) {
        fault.end(*daemon_, beeper_);
        faultOver = true;
        faultEndedAt_ = seconds(Clock::now());
        endAt = Clock::now() + kRecordedAfterFault;
        nextBeep = std::max(nextBeep, Clock::now() + kClearOfFault);
      }
      const bool nearFault = !faultOver && now + kClearOfFault >= began + kFaultAt;
      const bool quiet = nearFault && (!faultEnds || fault.quiet);
      if (!flashDue && now >= nextBeep) {
        nextBeep += kGaps[gap++ % std::size(kGaps)];
        const bool roomBeforeTheEnd = now + kClearOfFault < endAt;
        if (!quiet && roomBeforeTheEnd && beeper_.open()) flashDue = beeper_.Beep();
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  std::string Mp4() const {
    for (const auto& file : testsupport::ListFiles(run_.drive())) {
      if (std::filesystem::path(file).extension() == ".mp4") return file;
    }
    return {};
  }

  // What the test made, for a failure message.
  std::string Describe() const {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << "fault at " << faultAt_ << " s, over at "
         << faultEndedAt_ << " s of the recording; beeps made at (s, flash late by ms):";
    for (const Made& one : made_) {
      text << ' ' << one.due << (one.afterFault ? "*" : "") << " (" << std::setprecision(0)
           << one.late * 1000 << ")" << std::setprecision(3);
    }
    text << "  (* after the fault)\n";
    return text.str();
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
  std::uint64_t flash_ = 0;
  testsupport::BeepPlayer beeper_{kBeepHz, kBeepLength};
  testsupport::RecorderRun run_;
  std::map<std::string, std::string> environment_;
  std::vector<Made> made_;
  double faultAt_ = -1;
  double faultEndedAt_ = -1;
};

TEST_P(SoundFaultSyncTest, BeepsStayWithTheirFlashesAndTheStreamsEndTogether) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate")) << run_.Logs();
  ASSERT_TRUE(beeper_.Open(PulseDaemon::kSpeakers));
  // A second launch asks for a recording; the one microphone leads to the
  // countdown and the recording.
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog("开始录制计时器", 1, 30s)) << run_.Logs();

  BeepThroughTheFault(GetParam().fault);

  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  beeper_.Close();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = Mp4();
  ASSERT_FALSE(mp4.empty()) << "no MP4 saved";

  const testsupport::AvSync sync = testsupport::MeasureAvSync(mp4, kBeepHz);
  // Printed once, failed or not: what was made and what the recorder said.
  std::cout << Describe() << "recorder's log on its sound:\n" << SoundLog();
  const std::string report = sync.Describe();
  EXPECT_EQ(sync.flashes.size(), made_.size()) << report;
  EXPECT_EQ(sync.beeps.size(), made_.size()) << report;
  const std::vector<double> offsets = sync.Offsets();
  std::ostringstream outOfStep;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // A busy machine may run the test late: the flash then went up that much
    // after its beep.
    const double late = sync.flashes.size() == made_.size() ? made_[i].late : 0;
    if (std::fabs(offsets[i] + late) > kMostOffset) {
      outOfStep << "the flash at " << sync.flashes[i] << " s is " << offsets[i] + late
                << " s from its beep\n";
    }
  }
  EXPECT_EQ(outOfStep.str(), "") << report;
  EXPECT_GT(sync.audioSeconds, 0) << report;
  EXPECT_LE(std::fabs(sync.audioSeconds - sync.videoSeconds), kMostLengthDifference) << report;
  if (!HasFailure()) std::cout << report;

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SoundFaultSyncTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
