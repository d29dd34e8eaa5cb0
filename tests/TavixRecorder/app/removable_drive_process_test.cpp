// The recorder program with its recordings on the drives teachers plug in:
// an exFAT, FAT32 or NTFS stick mounted by its FUSE program, as desktops
// mount them, where files cannot be renamed with the no-replace flag, nor
// (but on NTFS) linked.
// A recording is saved as its MP4 and nothing else stays; a recording cut
// off is offered at the next start and saved with "继续", and a file of the
// user's that only looks like an unfinished MP4 of the recorder's stays.
// Skipped where the machine refuses FUSE or mounting.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/av_sync.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FuseFileSystem;

constexpr char kRecordingThread[] = "开启录制线程";
// A little more than the 3 GB below which a start asks first; the image
// file stays sparse.
constexpr char kVolumeSize[] = "3400M";

class RemovableDriveTest : public DesktopRecorderTest,
                           public ::testing::WithParamInterface<FuseFileSystem> {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    volume_ = std::make_unique<testsupport::FuseVolume>(GetParam(), run_.drive(), kVolumeSize);
    if (!volume_->mounted()) GTEST_SKIP() << volume_->failure();
  }

  void TearDown() override { volume_.reset(); }

  // Records until the file has grown, from a recorder that has started up.
  void Record() {
    AskForARecording(0);
    ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
    ASSERT_TRUE(Records()) << "the recording wrote nothing";
  }

  // The one MP4 in the folder, whole; fails the test otherwise.
  std::string SavedMp4() const {
    const std::vector<std::string> saved = FilesEndingIn(Recordings(), ".mp4");
    EXPECT_EQ(saved.size(), 1u) << run_.Logs();
    if (saved.size() != 1) return {};
    EXPECT_EQ(testsupport::StreamCodecs(saved[0]), "aac h264 ");
    return saved[0];
  }

  std::unique_ptr<testsupport::FuseVolume> volume_;
};

TEST_P(RemovableDriveTest, ARecordingIsSavedAsItsMp4Only) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  ASSERT_NO_FATAL_FAILURE(Record());
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();

  const std::string mp4 = SavedMp4();
  EXPECT_EQ(testsupport::ListFiles(Recordings()), std::vector<std::string>{mp4});
  EXPECT_EQ(run_.CountInLogs("AsyncEmit:MvpType::Model_View_ShowTrayIconMsg"), 0u) << run_.Logs();
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemovableDriveTest,
                         ::testing::Values(FuseFileSystem::ExFat, FuseFileSystem::Fat32, FuseFileSystem::Ntfs),
                         [](const ::testing::TestParamInfo<FuseFileSystem>& param) {
                           return std::string(testsupport::FileSystemName(param.param));
                         });

using RemovableDriveLeftoverTest = RemovableDriveTest;

// The recorder is killed during a recording; the next start offers it and
// "继续" saves it and records on: its start request counts down (the test's
// sound server has one microphone) to a recording of its own, which may
// start before or after the save ends. A browser's download of the same name
// shape, with no recording beside it, is no unfinished MP4 of the
// recorder's: it stays.
TEST_P(RemovableDriveLeftoverTest, IsSavedWithContinueAndTheUsersPartFileStays) {
  {
    ChildProcess recorder = run_.Launch(environment_);
    ASSERT_TRUE(Ready()) << run_.Logs();
    ASSERT_NO_FATAL_FAILURE(Record());
    recorder.Signal(SIGKILL);
    EXPECT_EQ(recorder.WaitFor(20s), 128 + SIGKILL);
  }
  const std::string download = Recordings() + "/TavixRecorder_2020-01-02_03-04-05.mp4.part";
  std::ofstream(download) << "a recording being downloaded";

  const std::string leftover = run_.TransportStreamFile();
  ASSERT_FALSE(leftover.empty()) << "the killed recording left no TS";
  ChildProcess next = run_.Launch(environment_);
  ASSERT_TRUE(testsupport::ClickContinue(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog("convert ts file finish.delete ts file.", 1, 180s)) << run_.Logs();
  // The saved TS goes once its MP4 is named, maybe after the recording
  // that goes on made its own.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(leftover); }, 60s))
      << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 2, 60s)) << run_.Logs();
  ASSERT_TRUE(Records()) << "the recording that goes on wrote nothing";
  const std::string recordingOn = run_.TransportStreamFile();

  const std::string mp4 = SavedMp4();
  std::vector<std::string> expected{download, mp4, recordingOn};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testsupport::ListFiles(Recordings()), expected);
  EXPECT_EQ(testsupport::ReadFile(download), "a recording being downloaded");
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemovableDriveLeftoverTest,
                         ::testing::Values(FuseFileSystem::ExFat),
                         [](const ::testing::TestParamInfo<FuseFileSystem>& param) {
                           return std::string(testsupport::FileSystemName(param.param));
                         });

}  // namespace
