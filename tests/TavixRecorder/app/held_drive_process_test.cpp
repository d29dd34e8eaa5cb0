// The recorder program with its recordings folder on a USB drive whose
// device stops answering for good, at each moment a user can meet it: every
// request of the drive's file system to the device waits, as on a disk in
// error recovery. Whatever the moment, the user gets an answer within 30 s,
// the recorder is free again (a start asked for the moment the answer comes
// asks for a folder and records there), and SIGTERM ends the program within
// 10 s. The windows' thread never waits on the drive: a call there ends the
// program (the launcher's setting). Skipped where the machine refuses FUSE
// or mounting.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/image_device.h"
#include "tests/support/session_bus.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::FuseFileSystem;

constexpr char kNotice[] = "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:";
constexpr char kFolderDriveNotAnswering[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recordings "
    "folder does not answer; nothing is recorded.";
constexpr char kLastDriveFailed[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the last recording's "
    "file failed; please choose a recordings folder.";
constexpr char kCountdown[] =
    "AsyncEmit:MvpType::Model_View_ShowRecorderTipWindow | "
    "argument:TavixRecorderTipsStates::RecordCountdown";
constexpr char kAskingForAFolder[] = "Asking the user for the recordings folder";
constexpr char kTimerStarted[] = "开始录制计时器";
// A little more than the 3 GB below which a start asks first; sparse.
constexpr char kVolumeSize[] = "3400M";

class HeldDriveTest;

struct ReleasedFirst {
  testsupport::ImageDevice* device;
  ~ReleasedFirst() { device->Release(); }
};

// One moment: what the user does up to it, with the drive held at it, and
// the answer the log must show within 30 s of the hold.
struct HeldMoment {
  const char* name;
  FuseFileSystem fileSystem;
  // Settings written before the program starts (a restart's memory).
  const char* settings;
  // What happens before the program starts (the drive held); may be empty.
  std::function<void(HeldDriveTest&)> beforeTheProgram;
  // The user's steps, the drive held among them; returns when the drive is
  // held. Requests asked so far are counted in `requests`.
  std::function<void(HeldDriveTest&, std::size_t& requests)> holdAt;
  const char* answer;
};

void PrintTo(const HeldMoment& moment, std::ostream* os) { *os << moment.name; }

class HeldDriveTest : public DesktopRecorderTest, public ::testing::WithParamInterface<HeldMoment> {
 public:
  void Hold() { volume_->device()->Hold(); }
  // The stick, with the recordings folder on it, plugged in again (nothing
  // of the folder known to its file system's program) and then held.
  void HeldOnceMounted() {
    std::filesystem::create_directories(Recordings());
    std::ofstream(Recordings() + "/notes.txt") << "not a recording";
    ASSERT_TRUE(volume_->Kill());
    ASSERT_TRUE(volume_->PlugInAgain());
    Hold();
    // The mount read ahead past what it needed; held means nothing more of
    // the folder comes from the device.
    ASSERT_TRUE(volume_->ForgetCachedBlocks()) << volume_->failure();
  }
  // A start request by a second launch.
  void Ask(std::size_t& requests) { AskForARecording(requests++); }
  testsupport::RecorderRun& run() { return run_; }
  bool Records() const { return DesktopRecorderTest::Records(); }

 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    // A desktop's session bus: without one, the first notice would start
    // one, and that child closes every descriptor it inherits, one on the
    // held drive included.
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    volume_ = std::make_unique<testsupport::FuseVolume>(GetParam().fileSystem, run_.drive(),
                                                        kVolumeSize, false,
                                                        testsupport::ImageOn::Device);
    if (!volume_->mounted()) GTEST_SKIP() << volume_->failure();
  }

  void TearDown() override {
    if (volume_ && volume_->device()) volume_->device()->Release();
    volume_.reset();
  }

  testsupport::PrivateSessionBus bus_;
  std::unique_ptr<testsupport::FuseVolume> volume_;
};

TEST_P(HeldDriveTest, TheUserIsAnsweredTheRecorderIsFreeAndTheProgramEnds) {
  const HeldMoment& moment = GetParam();
  testsupport::TempFolder other;
  if (*moment.settings) run_.WriteSettings(moment.settings);
  if (moment.beforeTheProgram) {
    moment.beforeTheProgram(*this);
    if (HasFatalFailure()) return;
  }
  ChildProcess recorder = run_.Launch(environment_);
  // Whatever ends the test, the device answers again before the program is
  // waited for: a thread of it inside the held drive cannot end before.
  const ReleasedFirst released{volume_->device()};
  ASSERT_TRUE(Ready()) << run_.Logs();

  std::size_t requests = 0;
  moment.holdAt(*this, requests);
  const auto held = Clock::now();
  const auto since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  ASSERT_TRUE(run_.WaitForLog(moment.answer, 1, 60s)) << run_.Logs();
  const double answeredAfter = since(held);
  std::cout << moment.name << ": answered " << answeredAfter << " s after the hold\n";
  EXPECT_LT(answeredAfter, 30) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << run_.Logs();

  // Free at once: a start asked for the moment the answer came asks for a
  // folder, and the folder answered records. A start's own answer brings
  // the folder question with it; the writer's leaves it to the next start.
  const bool askedWithTheAnswer = run_.CountInLogs(kFolderDriveNotAnswering) > 0 ||
                                  run_.CountInLogs(kLastDriveFailed) > 0;
  if (!askedWithTheAnswer) Ask(requests);
  ASSERT_TRUE(run_.WaitForLog(kAskingForAFolder, 1, 30s)) << run_.Logs();
  // A recording on the held drive may have started before the answer.
  const std::size_t timersBefore = run_.CountInLogs(kTimerStarted);
  ASSERT_TRUE(testsupport::AnswerFolderQuestion(run_, other.path())) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kTimerStarted, timersBefore + 1, 30s)) << run_.Logs();
  const std::string otherRecordings = other.path() + "/TavixRecorder";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        if (!std::filesystem::is_directory(otherRecordings)) return false;
        const auto ts = FilesEndingIn(otherRecordings, ".ts");
        return ts.size() == 1 && platform::fs::FileSize(ts[0]).value_or(0) > 64 * 1024;
      },
      60s))
      << "nothing recorded in the folder answered\n"
      << run_.Logs();

  recorder.Signal(SIGTERM);
  const auto signalled = Clock::now();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return MainThreadEnded(recorder); }, 10s))
      << run_.Logs();
  std::cout << moment.name << ": the program ended " << since(signalled)
            << " s after SIGTERM\n";
  volume_->device()->Release();
  EXPECT_EQ(recorder.WaitFor(30s), 0);
}

// The drive held with the program running, then a start.
void BeforeAStart(HeldDriveTest& test, std::size_t& requests) {
  test.Hold();
  test.Ask(requests);
}

// The program started again while the drive still holds, the drive that
// failed remembered: nothing waits on it, the start asks at once.
void AfterARestart(HeldDriveTest& test, std::size_t& requests) { test.Ask(requests); }

// A second into the countdown: its end makes the recording's file there.
// The file system's program may make it from what it holds, the recording
// then starts and the answer is the writer's; else the start's. Either is
// one notice.
void IntoTheCountdown(HeldDriveTest& test, std::size_t& requests) {
  test.Ask(requests);
  ASSERT_TRUE(test.run().WaitForLog(kCountdown, 1, 30s)) << test.run().Logs();
  std::this_thread::sleep_for(1s);  // the user's second, not a wait for the program
  test.Hold();
}

// Held during a recording, and the stop pressed once the drive is behind:
// the answer is the notice alone, and a start asked for the moment it comes
// is judged, not refused.
constexpr char kRecordingDriveNotAnswering[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recording's file "
    "does not answer; the recording stopped.";

void AtTheStop(HeldDriveTest& test, std::size_t& requests) {
  test.Ask(requests);
  ASSERT_TRUE(test.run().WaitForLog(kTimerStarted, 1, 30s)) << test.run().Logs();
  ASSERT_TRUE(test.Records()) << test.run().Logs();
  test.Hold();
  ASSERT_TRUE(test.run().WaitForLog("the drive is behind the recording", 1, 60s))
      << test.run().Logs();
  ASSERT_TRUE(testsupport::ClickStop(test.run())) << test.run().Logs();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HeldDriveTest,
    ::testing::Values(
        HeldMoment{"BeforeAStart_NTFS", FuseFileSystem::Ntfs, "", nullptr, BeforeAStart,
                   kFolderDriveNotAnswering},
        HeldMoment{"IntoTheCountdown_NTFS", FuseFileSystem::Ntfs, "", nullptr, IntoTheCountdown,
                   kNotice},
        HeldMoment{"AfterARestart_exFAT", FuseFileSystem::ExFat,
                   "FailedDriveFolder1=d:\\TavixRecorder\n",
                   [](HeldDriveTest& test) { test.HeldOnceMounted(); }, AfterARestart,
                   kLastDriveFailed},
        HeldMoment{"AtTheStop_NTFS", FuseFileSystem::Ntfs, "", nullptr, AtTheStop,
                   kRecordingDriveNotAnswering}),
    [](const ::testing::TestParamInfo<HeldMoment>& param) { return param.param.name; });

}  // namespace
