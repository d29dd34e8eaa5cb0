// The recorder program with its recordings on a USB drive that pauses, is
// slow at moments or cannot keep up, as USB disks waking from sleep, cheap
// sticks and cards in slow readers do. The drive is mounted by its FUSE
// program as desktops mount it; it pauses when that program is stopped, and
// the device beneath it, the test's own, sets its pace. The drive's pace
// never reaches the recording: no picture or sound is lost and beeps stay
// with their flashes; a drive that stays slower than the recording is told
// once and the recording stops and is saved; a drive that stops answering
// for good holds up neither the stop, nor the next recording, nor the end.
// Skipped where the machine refuses FUSE or mounting.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/av_sync.h"
#include "tests/support/beeps_and_flashes.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::FuseFileSystem;
using testsupport::ImageOn;

constexpr char kTimerStarted[] = "开始录制计时器";
constexpr char kSaveQuestion[] = "TavixRecorderTipsStates::RecordComplete";
// The saving animation, shown while nothing is being converted yet.
constexpr char kSavingShown[] = "Show Process Moive Animation Window";
constexpr char kNotice[] = "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:";
constexpr char kNotAnswering[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recording's file "
    "does not answer; the recording stopped.";
constexpr char kBehind[] = "the drive is behind the recording";
constexpr char kAskingForAFolder[] = "Asking the user for the recordings folder";
constexpr char kSavedShort[] = "Emit:MvpType::Model_View_SetSavedShort";
constexpr char kTooSlow[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recording's file "
    "is too slow for recording; the recording stopped.";
// A little more than the 3 GB below which a start asks first; the image
// file stays sparse.
constexpr char kVolumeSize[] = "3400M";
// A few seconds, with room for a loaded machine.
constexpr double kFewSeconds = 8;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string Named(const ::testing::TestParamInfo<FuseFileSystem>& param) {
  return testsupport::FileSystemName(param.param);
}

// A video played in a window: a new picture of noise ten times a second,
// which costs the recording about as many bytes a second as its encoder
// may spend (its picture's rate), while the rest of the screen stays still
// so that encoding keeps up on a small machine.
class BusyScreen {
 public:
  explicit BusyScreen(testsupport::XPainter& painter)
      : painter_(painter), window_(painter.CreateWindow(kX, kY, kVideoWidth, kVideoHeight)) {
    thread_ = std::thread([this] {
      for (std::uint32_t seed = 1; !stop_; ++seed) {
        painter_.PaintNoise(window_, kVideoWidth, kVideoHeight, seed);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~BusyScreen() {
    stop_ = true;
    thread_.join();
    painter_.DestroyWindow(window_);
  }
  BusyScreen(const BusyScreen&) = delete;
  BusyScreen& operator=(const BusyScreen&) = delete;

 private:
  static constexpr int kX = 100;
  static constexpr int kY = 100;
  static constexpr int kVideoWidth = 320;
  static constexpr int kVideoHeight = 240;

  testsupport::XPainter& painter_;
  const std::uint64_t window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DriveTest : public DesktopRecorderTest,
                  public ::testing::WithParamInterface<FuseFileSystem> {
 protected:
  DriveTest() : DesktopRecorderTest(kWidth, kHeight) {}

  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    painter_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(painter_->connected());
  }

  void TearDown() override { volume_.reset(); }

  // The drive d: on its device, or skipped where that is refused.
  void Mount(ImageOn imageOn) {
    volume_ = std::make_unique<testsupport::FuseVolume>(GetParam(), run_.drive(), kVolumeSize,
                                                        false, imageOn);
    if (!volume_->mounted()) GTEST_SKIP() << volume_->failure();
  }

  // A second launch of a recorder that has started up; the recording runs.
  void StartRecording() {
    ASSERT_TRUE(Ready()) << run_.Logs();
    AskForARecording(0);
    ASSERT_TRUE(run_.WaitForLog(kTimerStarted, 1, 30s)) << run_.Logs();
  }

  // The one MP4 in the folder; fails the test otherwise.
  std::string SavedMp4() const {
    const std::vector<std::string> saved = FilesEndingIn(Recordings(), ".mp4");
    EXPECT_EQ(saved.size(), 1u) << run_.Logs();
    return saved.size() == 1 ? saved[0] : std::string();
  }

  // What the recorder counted of the recording, for a failure message.
  std::string Statistics() const { return run_.RecordingStatistics() + "\n"; }

  // No picture was dropped because the drive held the recording back,
  // every picture the encoder took reached the file, and no sound was lost
  // to the drive: a sound input held up by it loses seconds. A busy machine
  // may cost a moment of sound, and pictures its encoder cannot keep up
  // with, whatever the drive does.
  void ExpectNothingLost() const {
    const long long captured = run_.RecordingStatistic("frames captured");
    const long long dropped = run_.RecordingStatistic("dropped");
    EXPECT_GT(captured, 0) << Statistics();
    EXPECT_GE(dropped, 0) << Statistics();
    EXPECT_EQ(run_.RecordingStatistic("while the writer held the encoder"), 0) << Statistics();
    EXPECT_EQ(run_.RecordingStatistic("encoded:[0-9]+ written"), captured - dropped)
        << Statistics();
    const long long soundLostMs = run_.RecordingStatistic("lost ms");
    EXPECT_GE(soundLostMs, 0) << Statistics();
    EXPECT_LT(soundLostMs, 500) << Statistics();
  }

  // From `stopped` on, the user sees within a few seconds the save
  // question, or that the recording is being saved while its last bytes
  // reach the drive; the question then comes.
  void ExpectTheUserSeesTheSavingSoon(Clock::time_point stopped) {
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - stopped).count(); };
    double savingShownAfter = -1;
    double askedAfter = -1;
    testsupport::WaitUntil(
        [&] {
          if (savingShownAfter < 0 && run_.CountInLogs(kSavingShown) > 0) savingShownAfter = since();
          if (run_.CountInLogs(kSaveQuestion) > 0) askedAfter = since();
          return askedAfter >= 0;
        },
        120s);
    std::cout << "after the stop: saving shown " << savingShownAfter << " s, save question "
              << askedAfter << " s; " << volume_->device()->BytesWritten()
              << " bytes reached the drive\n"
              << Statistics();
    ASSERT_GE(askedAfter, 0) << run_.Logs();
    const double answered = savingShownAfter >= 0 ? savingShownAfter : askedAfter;
    EXPECT_LT(answered, kFewSeconds) << "nothing came soon after the stop";
  }

  void EndsCleanly(ChildProcess& recorder) {
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.WaitFor(30s), 0);
  }

  std::unique_ptr<testsupport::XPainter> painter_;
  std::unique_ptr<testsupport::FuseVolume> volume_;
};

// The drive stops answering for six seconds, eight seconds into the
// recording, as a USB disk spinning up does: every write waits. Beeps and
// flashes before and after stand together in the saved MP4, whose streams
// end together, and no picture or sound is lost.
using DrivePausedTest = DriveTest;

TEST_P(DrivePausedTest, BeepsStayWithTheirFlashesAndNothingIsLost) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::File));
  testsupport::BeepsAndFlashes beeps(*painter_, kWidth, kHeight);
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(beeps.beeper().Open(testsupport::PulseDaemon::kSpeakers));
  ASSERT_NO_FATAL_FAILURE(StartRecording());

  beeps.MakeThrough({[&] { EXPECT_TRUE(volume_->Pause()); }, 6s,
                     [&] { EXPECT_TRUE(volume_->Continue()); }, false, 8s, 10s});

  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  beeps.beeper().Close();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = SavedMp4();
  ASSERT_FALSE(mp4.empty());
  const testsupport::AvSync sync = testsupport::MeasureAvSync(mp4, testsupport::BeepsAndFlashes::kHz);
  std::cout << beeps.Describe() << Statistics() << sync.Describe();
  EXPECT_EQ(beeps.OutOfStep(sync), "") << sync.Describe();
  ExpectNothingLost();
  EndsCleanly(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DrivePausedTest,
                         ::testing::Values(FuseFileSystem::Ntfs, FuseFileSystem::ExFat), Named);

// The drive takes 30 requests and a megabyte a second, as a cheap stick or a
// card in a slow reader: faster than the recording on average, slower at
// moments (while its file system hands it what it holds). The recording
// keeps every picture and its sound, and the save question comes soon after
// the stop.
using SlowDriveTest = DriveTest;

TEST_P(SlowDriveTest, TheRecordingIsSavedWholeAndTheSaveQuestionComesSoon) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::Device));
  volume_->device()->SetPace({30, 1000 * 1000, 0ms});
  ChildProcess recorder = run_.Launch(environment_);
  {
    BusyScreen video(*painter_);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    // Half a minute recorded, as a user records it: the length of the
    // recording, not a wait for the program.
    std::this_thread::sleep_for(30s);
  }
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_NO_FATAL_FAILURE(ExpectTheUserSeesTheSavingSoon(Clock::now()));
  // The saving itself is not judged here: the drive is fast again.
  volume_->device()->SetPace({});
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = SavedMp4();
  ASSERT_FALSE(mp4.empty());
  const double pictureSeconds = testsupport::StreamSeconds(mp4, "v");
  const double soundSeconds = testsupport::StreamSeconds(mp4, "a");
  const double longestGap = testsupport::LongestPictureGap(mp4);
  std::cout << "the MP4's picture " << pictureSeconds << " s, sound " << soundSeconds
            << " s, longest gap between pictures " << longestGap << " s\n";
  EXPECT_LT(longestGap, 1.0) << "a picture stood still";
  EXPECT_GT(pictureSeconds, 25);
  EXPECT_NEAR(soundSeconds, pictureSeconds, 0.5);
  ExpectNothingLost();
  EXPECT_EQ(run_.CountInLogs(kNotice), 0u) << run_.Logs();
  EndsCleanly(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SlowDriveTest,
                         ::testing::Values(FuseFileSystem::Ntfs, FuseFileSystem::ExFat), Named);

// The drive takes a sixth of what the recording makes: the user is told
// once that it is too slow, the recording stops, and what was recorded is
// saved as any stopped recording is. A small buffer for the drive (the
// setting) fills within seconds.
using TooSlowDriveTest = DriveTest;

TEST_P(TooSlowDriveTest, TheUserIsToldOnceAndTheRecordingStopsAndIsSaved) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::Device));
  volume_->device()->SetPace({30, 100 * 1000, 0ms});
  run_.WriteSettings("RecordingBufferMB=4\n");
  ChildProcess recorder = run_.Launch(environment_);
  {
    BusyScreen video(*painter_);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(run_.WaitForLog(kTooSlow, 1, 120s)) << run_.Logs();
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTheUserSeesTheSavingSoon(Clock::now()));
  // What the drive took until the buffer was full: more than a moment,
  // though how much depends on how fast this machine feeds the drive.
  const std::string ts = run_.TransportStreamFile();
  const long long picturesOnTheDrive = testsupport::StreamPackets(ts, "v");
  // The drive keeps up again: saving is not what is judged here.
  volume_->device()->SetPace({});
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = SavedMp4();
  ASSERT_FALSE(mp4.empty());
  EXPECT_EQ(testsupport::StreamCodecs(mp4), "aac h264 ");
  const double pictureSeconds = testsupport::StreamSeconds(mp4, "v");
  std::cout << "the MP4's picture " << pictureSeconds << " s, " << picturesOnTheDrive
            << " pictures on the drive\n";
  EXPECT_GT(picturesOnTheDrive, 15) << Statistics();
  // All of it is saved (but for a picture cut by the drive's last byte).
  EXPECT_NEAR(static_cast<double>(testsupport::StreamPackets(mp4, "v")),
              static_cast<double>(picturesOnTheDrive), 1.0);
  EXPECT_EQ(run_.CountInLogs(kTooSlow), 1u) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << run_.Logs();
  EndsCleanly(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TooSlowDriveTest, ::testing::Values(FuseFileSystem::Ntfs),
                         Named);

// The drive keeps up with the recording but takes 1.5 s for each sync, as
// a stick writing back what it holds does, and the recording may keep only
// the smallest buffer the setting allows: a sync is no sign of a drive too
// slow, so the recording goes on to its stop and is saved whole.
using SlowSyncDriveTest = DriveTest;

TEST_P(SlowSyncDriveTest, TheSmallestBufferStillRecords) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::Device));
  testsupport::DevicePace pace;
  pace.perSync = 1500ms;
  volume_->device()->SetPace(pace);
  run_.WriteSettings("RecordingBufferMB=1\n");
  ChildProcess recorder = run_.Launch(environment_);
  {
    BusyScreen video(*painter_);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    // Twenty seconds recorded, as a user records them.
    std::this_thread::sleep_for(20s);
  }
  EXPECT_EQ(run_.CountInLogs(kTooSlow), 0u) << run_.Logs();
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  volume_->device()->SetPace({});
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = SavedMp4();
  ASSERT_FALSE(mp4.empty());
  const double pictureSeconds = testsupport::StreamSeconds(mp4, "v");
  std::cout << "the MP4's picture " << pictureSeconds << " s\n" << Statistics();
  EXPECT_GT(pictureSeconds, 15);
  EXPECT_EQ(run_.CountInLogs(kNotice), 0u) << run_.Logs();
  EndsCleanly(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SlowSyncDriveTest, ::testing::Values(FuseFileSystem::Ntfs),
                         Named);

// The drive stops answering for good during a recording, as a USB disk in
// error recovery, a network share whose server went away or a file system's
// program that hangs do: its program is stopped and never continued. The
// stop is answered within about 20 s by a notice that the drive does not
// answer; the recorder is then free: a start asks for another folder
// without a look at the silent drive and records there, and SIGTERM ends
// the program within seconds.
using SilentDriveTest = DriveTest;

TEST_P(SilentDriveTest, TheStopIsAnsweredAndTheRecorderIsFreeAgain) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::File));
  testsupport::TempFolder other;
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(StartRecording());
  ASSERT_TRUE(Records()) << run_.Logs();
  ASSERT_TRUE(volume_->Pause());
  // The recording goes on in memory until a second of it waits.
  ASSERT_TRUE(run_.WaitForLog(kBehind, 1, 60s)) << run_.Logs();

  const auto stopped = Clock::now();
  const auto since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kNotAnswering, 1, 60s)) << run_.Logs();
  const double toldAfter = since(stopped);
  std::cout << "the drive told silent " << toldAfter << " s after the stop\n";
  EXPECT_LT(toldAfter, 30) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kSaveQuestion), 0u) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << run_.Logs();

  AskForARecording(1);
  ASSERT_TRUE(run_.WaitForLog(kAskingForAFolder, 1, 30s)) << run_.Logs();
  ASSERT_TRUE(testsupport::AnswerFolderQuestion(run_, other.path())) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kTimerStarted, 2, 30s)) << run_.Logs();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::vector<std::string> ts = FilesEndingIn(other.path() + "/TavixRecorder", ".ts");
        return ts.size() == 1 && platform::fs::FileSize(ts[0]).value_or(0) > 64 * 1024;
      },
      60s))
      << "nothing recorded in the folder chosen\n"
      << run_.Logs();

  recorder.Signal(SIGTERM);
  const auto signalled = Clock::now();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return MainThreadEnded(recorder); }, 15s))
      << run_.Logs();
  std::cout << "the program ended " << since(signalled) << " s after SIGTERM\n";
  EXPECT_TRUE(volume_->Continue());
  EXPECT_EQ(recorder.WaitFor(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SilentDriveTest, ::testing::Values(FuseFileSystem::Ntfs),
                         Named);

// A drive that works at about 120 KB a second, far slower than the
// recording (an old stick on NTFS): the stop is answered with the save
// question, saved short and told so where the drive could not take it all,
// and "保存" saves an MP4. The drive's pace is what it takes, not the
// seconds a stop waits: it is never taken for one that does not answer.
using VerySlowDriveTest = DriveTest;

TEST_P(VerySlowDriveTest, IsAskedAndSavedNotTakenForADriveThatDoesNotAnswer) {
  ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::Device));
  volume_->device()->SetPace({30, 120 * 1000, 0ms});
  ChildProcess recorder = run_.Launch(environment_);
  {
    BusyScreen video(*painter_);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    // Some seconds recorded, as a user records them.
    std::this_thread::sleep_for(12s);
  }
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  const auto stopped = Clock::now();
  ASSERT_TRUE(run_.WaitForLog(kSaveQuestion, 1, 120s)) << run_.Logs();
  std::cout << "the save question came "
            << std::chrono::duration<double>(Clock::now() - stopped).count()
            << " s after the stop\n"
            << Statistics();
  EXPECT_EQ(run_.CountInLogs(kNotAnswering), 0u) << run_.Logs();
  // The drive took far less than was recorded.
  EXPECT_EQ(run_.CountInLogs(kSavedShort), 1u) << run_.Logs();
  // The saving itself is not judged here: the drive keeps up again.
  volume_->device()->SetPace({});
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  const std::string mp4 = SavedMp4();
  ASSERT_FALSE(mp4.empty());
  EXPECT_EQ(testsupport::StreamCodecs(mp4), "aac h264 ");
  EXPECT_EQ(run_.CountInLogs(kNotAnswering), 0u) << run_.Logs();
  EndsCleanly(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, VerySlowDriveTest, ::testing::Values(FuseFileSystem::Ntfs),
                         Named);

// The drive stops answering for good during a recording whose stop is
// never pressed: the user is told the drive does not answer well within
// 100 s of the hang, and SIGTERM, before that notice or after it, ends the
// program within 10 s.
class HeldWhileRecordingTest : public DriveTest {
 protected:
  // The drive held during the recording; SIGTERM once the user was told,
  // or while the recording still waits for the drive.
  void HoldAndEnd(bool awaitTheNotice) {
    ASSERT_NO_FATAL_FAILURE(Mount(ImageOn::File));
    ChildProcess recorder = run_.Launch(environment_);
    // A moving picture: bytes wait for the held drive within a second.
    BusyScreen video(*painter_);
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(Records()) << run_.Logs();
    ASSERT_TRUE(volume_->Pause());
    const auto held = Clock::now();
    const auto since = [](Clock::time_point from) {
      return std::chrono::duration<double>(Clock::now() - from).count();
    };
    if (awaitTheNotice) {
      ASSERT_TRUE(run_.WaitForLog(kNotAnswering, 1, 150s)) << run_.Logs();
      const double toldAfter = since(held);
      std::cout << "told the drive does not answer " << toldAfter << " s after it stopped\n";
      EXPECT_LT(toldAfter, 100) << run_.Logs();
      EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << run_.Logs();
    } else {
      ASSERT_TRUE(run_.WaitForLog(kBehind, 1, 60s)) << run_.Logs();
    }
    recorder.Signal(SIGTERM);
    const auto signalled = Clock::now();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return MainThreadEnded(recorder); }, 10s))
        << run_.Logs();
    std::cout << "the program ended " << since(signalled) << " s after SIGTERM\n";
    EXPECT_TRUE(volume_->Continue());
    EXPECT_EQ(recorder.WaitFor(30s), 0);
  }
};

TEST_P(HeldWhileRecordingTest, IsToldWithin100sAndSigtermEndsTheProgram) { HoldAndEnd(true); }

TEST_P(HeldWhileRecordingTest, SigtermBeforeTheNoticeEndsTheProgram) { HoldAndEnd(false); }

INSTANTIATE_TEST_SUITE_P(FileSystems, HeldWhileRecordingTest,
                         ::testing::Values(FuseFileSystem::Ntfs), Named);

}  // namespace
