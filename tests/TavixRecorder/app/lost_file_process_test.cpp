// The recorder program when the file of a running recording is taken from
// under it, as a user or a pulled drive does it: its folder deleted, renamed,
// replaced by a link to where it went, or its drive unmounted. The recording
// stops within seconds, the user is told once that the file was deleted or
// moved out of the recordings folder, no notice says the file stays, and
// nothing is made or removed where the file was. A drive pulled out (its
// FUSE program ended) is told once as its drive being gone, with no
// full-disk tip and no word on what the file holds; plugged in again, what
// it kept is offered at the next start and saved. A drive whose device fails
// while its FUSE program lives on stops the recording without a promise of
// what it keeps, and a start then asks for another folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/av_sync.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/loop_volume.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kTrayMessage[] = "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:";
constexpr char kLost[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The recording's file was deleted "
    "or moved out of the recordings folder; the recording stopped.";
constexpr char kDriveGone[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recording's file "
    "is gone; the recording stopped.";
// What an interrupted recording left is offered at the start.
constexpr char kOffered[] = "TavixRecorderTipsStates::CrashRecovery";
constexpr char kGoneAtTheSave[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The recording's file was deleted "
    "or moved out of the recordings folder; the recording could not be saved.";
constexpr char kStays[] = "its file stays in the recordings folder";
constexpr char kRecordingThread[] = "开启录制线程";
constexpr char kStoppedFailed[] = "recording failed, the file is not saved.";
constexpr char kSaveQuestion[] = "TavixRecorderTipsStates::RecordComplete";
constexpr char kConverted[] = "convert ts file finish.delete ts file.";
// What no notice may claim of a drive that failed: it cannot be known.
constexpr char kKeptPromise[] = "is kept and offered at the next start";
constexpr char kAsking[] = "Asking the user for the recordings folder";
constexpr char kLastDriveFailed[] =
    "argument:The drive of the last recording's file failed; please choose a recordings folder.";
constexpr char kNotWritable[] = "The recordings folder cannot be written";
constexpr char kCountdown[] =
    "AsyncEmit:MvpType::Model_View_ShowRecorderTipWindow | "
    "argument:TavixRecorderTipsStates::RecordCountdown";
// A little more than the 3 GB below which a start asks first.
constexpr char kVolumeSize[] = "3400M";

namespace fs = std::filesystem;

struct LossCase {
  const char* name;
  bool onItsOwnDrive;  // the recordings are on a loop-mounted volume
  // Takes the file away: the recordings folder, the folder it may go to,
  // and the volume when there is one.
  std::function<void(const std::string& folder, const std::string& elsewhere,
                     testsupport::LoopVolume* volume)>
      takeAway;
  // The recording's file stays whole at the place it was moved to.
  bool keptElsewhere;
  // The user left a link where the recordings folder was.
  bool linkLeft;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LostFileTest : public DesktopRecorderTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure() || !GetParam().onItsOwnDrive) return;
    volume_ = std::make_unique<testsupport::LoopVolume>(run_.drive(), kVolumeSize);
    if (!volume_->mounted()) GTEST_SKIP() << volume_->failure();
  }
  void TearDown() override { volume_.reset(); }

  std::unique_ptr<testsupport::LoopVolume> volume_;
};

TEST_P(LostFileTest, TheRecordingStopsAndTheUserIsToldOnceWhatIsTrue) {
  const std::string folder = run_.drive() + "/TavixRecorder";
  const std::string elsewhere = run_.drive() + "/Elsewhere";
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
  const std::string name = platform::fs::FileName(run_.TransportStreamFile());

  GetParam().takeAway(folder, elsewhere, volume_.get());
  ASSERT_TRUE(run_.WaitForLog(kLost, 1, 30s)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kStoppedFailed, 1, 60s)) << run_.Logs();

  // Nothing was made again at the recording's place, or removed elsewhere.
  if (GetParam().linkLeft) {
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_EQ(testsupport::ListFiles(elsewhere), std::vector<std::string>{elsewhere + "/" + name});
  } else {
    EXPECT_FALSE(fs::exists(folder)) << "the recordings folder was made again";
  }
  if (GetParam().keptElsewhere) {
    EXPECT_GT(platform::fs::FileSize(elsewhere + "/" + name).value_or(0), 64u * 1024);
  }
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  const std::string logs = run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kTrayMessage), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs(kLost), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs(kSaveQuestion), 0u) << logs;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostFileTest,
    ::testing::Values(
        LossCase{"FolderDeleted", false,
                 [](const std::string& folder, const std::string&, testsupport::LoopVolume*) {
                   fs::remove_all(folder);
                 },
                 false, false},
        LossCase{"FolderRenamed", false,
                 [](const std::string& folder, const std::string& elsewhere,
                    testsupport::LoopVolume*) { fs::rename(folder, elsewhere); },
                 true, false},
        LossCase{"FolderReplacedByALink", false,
                 [](const std::string& folder, const std::string& elsewhere,
                    testsupport::LoopVolume*) {
                   fs::rename(folder, elsewhere);
                   fs::create_directory_symlink(elsewhere, folder);
                 },
                 true, true},
        LossCase{"DriveUnmounted", true,
                 [](const std::string&, const std::string&, testsupport::LoopVolume* volume) {
                   ASSERT_TRUE(volume->Detach());
                 },
                 false, false}),
    [](const ::testing::TestParamInfo<LossCase>& param) { return param.param.name; });

// The file goes while the save question waits for the user: "保存" cannot
// save it, and the user hears that, never that the file stays.
class FileGoneAtTheSaveTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
  }
};

TEST_F(FileGoneAtTheSaveTest, TheUserHearsItIsGoneNeverThatItStays) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kSaveQuestion, 1, 60s)) << run_.Logs();
  const std::string ts = run_.TransportStreamFile();
  ASSERT_FALSE(ts.empty());
  ASSERT_TRUE(fs::remove(ts));

  ASSERT_TRUE(testsupport::StartSaving(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kGoneAtTheSave, 1, 60s)) << run_.Logs();
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  const std::string logs = run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kTrayMessage), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs(kStays), 0u) << logs;
  for (const auto& file : testsupport::ListFiles(run_.drive() + "/TavixRecorder")) {
    EXPECT_NE(fs::path(file).extension(), ".mp4") << "an MP4 was made of nothing: " << file;
  }
}

// A stick mounted as desktops mount it, pulled out while it records: its
// FUSE program ends, and every call on the drive fails. The recording
// stops, the user hears once that the drive is gone; no tip says the disk
// is full or low, no notice claims anything of what was recorded, and no
// save is offered. Plugged in again, what the drive kept of the file is
// offered at the next start as any leftover, and "继续" saves it. exFAT
// (exfat-fuse) records a growing file's length only when it is synced or
// closed, so this holds there only because the recorder syncs as it goes.
class DrivePulledOutTest : public DesktopRecorderTest,
                           public ::testing::WithParamInterface<testsupport::FuseFileSystem> {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
  }
};

TEST_P(DrivePulledOutTest, TheUserIsToldOnceThatItsDriveIsGoneAndWhatItKeptIsSavedLater) {
  testsupport::FuseVolume stick(GetParam(), run_.drive(), kVolumeSize);
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  {
    ChildProcess recorder = run_.Launch(environment_);
    ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
    if (GetParam() == testsupport::FuseFileSystem::ExFat) {
      // Pulled out only once the recorder has synced some of what it wrote,
      // as the program's request log shows.
      const std::size_t syncs = stick.SyncsServed();
      ASSERT_TRUE(testsupport::WaitUntil([&] { return stick.SyncsServed() > syncs; }, 30s))
          << run_.Logs();
    }

    ASSERT_TRUE(stick.Kill()) << stick.failure();
    ASSERT_TRUE(run_.WaitForLog(kDriveGone, 1, 30s)) << run_.Logs();
    ASSERT_TRUE(run_.WaitForLog(kStoppedFailed, 1, 60s)) << run_.Logs();
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.WaitFor(20s), 0);
  }
  const std::string logs = run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kTrayMessage), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs(kDriveGone), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs("TavixRecorderTipsStates::RecordingDiskSpaceLess"), 0u) << logs;
  EXPECT_EQ(run_.CountInLogs(kSaveQuestion), 0u) << logs;
  EXPECT_NE(logs.find("the drive of the recording's file no longer answers"), std::string::npos)
      << logs;

  ASSERT_TRUE(stick.PlugInAgain()) << stick.failure();
  ChildProcess next = run_.Launch(environment_);
  ASSERT_TRUE(run_.WaitForLog(kOffered, 1, 60s)) << run_.Logs();
  ASSERT_TRUE(testsupport::ClickContinue(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kConverted, 1, 180s)) << run_.Logs();
  const std::vector<std::string> saved = FilesEndingIn(Recordings(), ".mp4");
  ASSERT_EQ(saved.size(), 1u) << run_.Logs();
  EXPECT_NE(testsupport::StreamCodecs(saved[0]).find("h264"), std::string::npos) << run_.Logs();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(30s), 0);
}

std::string FileSystemOf(const ::testing::TestParamInfo<testsupport::FuseFileSystem>& param) {
  return testsupport::FileSystemName(param.param);
}

// The drive's device fails every read and write from a moment of the
// recording on, as a dying card does while its FUSE program lives on. The
// recording stops and the user is told so, never that what was recorded is
// kept; a start then asks for another folder instead of counting down to a
// recording on the drive.
using FailingDriveTest = DrivePulledOutTest;

TEST_P(FailingDriveTest, NothingIsPromisedAndAStartAsksForAnotherFolder) {
  testsupport::FuseVolume stick(GetParam(), run_.drive(), kVolumeSize, false,
                                testsupport::ImageOn::Device);
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());

  stick.device()->Fail();
  ASSERT_TRUE(run_.WaitForLog(kTrayMessage, 1, 60s)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog("finish ts write thread.", 1, 60s)) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kKeptPromise), 0u) << run_.Logs();

  const std::size_t countdowns = run_.CountInLogs(kCountdown);
  AskForARecording(1);
  ASSERT_TRUE(run_.WaitForLog(kAsking, 1, 30s)) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kRecordingThread), 1u) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kCountdown), countdowns) << run_.Logs();
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
}

// A card that fails while it records, as above; the start that follows
// says why it asks for a folder, and the user chooses another, where the
// next recording goes. The card is pulled out, the program ends. The card,
// plugged in again and working, is looked into at the next start whatever
// the recordings folder is now: what it kept is offered beside what the
// other folder holds, and "继续" saves it beside itself on the card.
using FailedDriveBackTest = DrivePulledOutTest;

TEST_P(FailedDriveBackTest, ItsRecordingIsOfferedWhateverFolderWasChosenMeanwhile) {
  testsupport::FuseVolume stick(GetParam(), run_.drive(), kVolumeSize, false,
                                testsupport::ImageOn::Device);
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  const testsupport::TempFolder chosen;
  {
    ChildProcess recorder = run_.Launch(environment_);
    ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
    // Failed only once the recorder has synced some of what it wrote.
    const std::size_t syncs = stick.SyncsServed();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return stick.SyncsServed() > syncs; }, 30s))
        << run_.Logs();
    stick.device()->Fail();
    ASSERT_TRUE(run_.WaitForLog(kTrayMessage, 1, 60s)) << run_.Logs();
    ASSERT_TRUE(run_.WaitForLog("finish ts write thread.", 1, 60s)) << run_.Logs();

    AskForARecording(1);
    ASSERT_TRUE(run_.WaitForLog(kAsking, 1, 30s)) << run_.Logs();
    EXPECT_EQ(run_.CountInLogs(kLastDriveFailed), 1u) << run_.Logs();
    EXPECT_EQ(run_.CountInLogs(kNotWritable), 0u) << run_.Logs();
    ASSERT_TRUE(testsupport::AnswerFolderQuestion(run_, chosen.path())) << run_.Logs();
    ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 2, 30s)) << run_.Logs();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const auto files = testsupport::ListFiles(chosen.path());
          return !files.empty() && platform::fs::FileSize(files[0]).value_or(0) > 64 * 1024;
        },
        60s))
        << "nothing recorded in the chosen folder\n"
        << run_.Logs();
    // The card is pulled out; the program ends later.
    ASSERT_TRUE(stick.Kill()) << stick.failure();
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.WaitFor(30s), 0) << run_.Logs();
  }

  stick.device()->Heal();
  ASSERT_TRUE(stick.PlugInAgain()) << stick.failure();
  const std::vector<std::string> onTheCard = FilesEndingIn(Recordings(), ".ts");
  ASSERT_EQ(onTheCard.size(), 1u) << "the card kept no recording";
  ChildProcess next = run_.Launch(environment_);
  ASSERT_TRUE(run_.WaitForLog(kOffered, 1, 60s)) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs("recordings found in the folder of a failed drive"), 1u)
      << run_.Logs();
  ASSERT_TRUE(testsupport::ClickContinue(run_)) << run_.Logs();
  // Both recordings: the card's and the one the chosen folder kept.
  ASSERT_TRUE(run_.WaitForLog(kConverted, 2, 180s)) << run_.Logs();
  const std::vector<std::string> saved = FilesEndingIn(Recordings(), ".mp4");
  ASSERT_EQ(saved.size(), 1u) << run_.Logs();
  EXPECT_NE(testsupport::StreamCodecs(saved[0]).find("h264"), std::string::npos) << run_.Logs();
  EXPECT_TRUE(FilesEndingIn(Recordings(), ".ts").empty()) << run_.Logs();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FailedDriveBackTest,
                         ::testing::Values(testsupport::FuseFileSystem::ExFat), FileSystemOf);

INSTANTIATE_TEST_SUITE_P(FileSystems, FailingDriveTest,
                         ::testing::Values(testsupport::FuseFileSystem::Fat32,
                                           testsupport::FuseFileSystem::ExFat),
                         FileSystemOf);

INSTANTIATE_TEST_SUITE_P(FileSystems, DrivePulledOutTest,
                         ::testing::Values(testsupport::FuseFileSystem::ExFat,
                                           testsupport::FuseFileSystem::Ntfs),
                         FileSystemOf);

}  // namespace
