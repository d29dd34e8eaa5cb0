// The recorder program with its recordings on a USB stick that is pulled out
// the moment the user is told the recording is saved, as teachers do at the
// end of a lesson: a copy of the stick's device taken at that moment and
// mounted afresh, as another PC mounts the stick, holds the whole MP4, and
// the recording is not offered again there, and nothing else of ours is on
// it (ntfs-3g keeps a name removed from a file still open as a hidden file
// of its own). exFAT and NTFS sticks mounted by their FUSE programs on a
// device of the test's own (held while it is copied), and an ext4 drive
// mounted by the kernel, which writes a file's bytes long after its name
// unless told.
// Skipped where the machine refuses FUSE or mounting.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/TavixRecorder/saving/transport_stream_head.h"
#include "tests/support/av_sync.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/loop_volume.h"
#include "tests/support/session_bus.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ImageFileSystem;

// The conversion has told the user the recording is saved.
constexpr char kSavedTold[] =
    "Emit MvpType::Model_View_ShowRecorderTipWindow | "
    "argument:TavixRecorderTipsStates::RecordSaveComplete";
constexpr char kNotAnswering[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The drive of the recording's file "
    "does not answer; the recording could not be saved. It is offered again at the next start "
    "once the drive is back.";
// A little more than the 3 GB below which a start asks first; the image
// file stays sparse.
constexpr char kVolumeSize[] = "3400M";
// Enough of the recording for several seconds of it.
constexpr std::uint64_t kRecordedBytes = 256 * 1024;

std::string Named(const ::testing::TestParamInfo<ImageFileSystem>& param) {
  switch (param.param) {
    case ImageFileSystem::ExFat:
      return "exFAT";
    case ImageFileSystem::Ntfs:
      return "NTFS";
    case ImageFileSystem::Ext4:
      break;
  }
  return "ext4";
}

class SavedOnTheDriveTest : public DesktopRecorderTest,
                            public ::testing::WithParamInterface<ImageFileSystem> {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    if (GetParam() != ImageFileSystem::Ext4) {
      stick_ = std::make_unique<testsupport::FuseVolume>(
          GetParam() == ImageFileSystem::Ntfs ? testsupport::FuseFileSystem::Ntfs
                                              : testsupport::FuseFileSystem::ExFat,
          run_.drive(), kVolumeSize, false, testsupport::ImageOn::Device);
      if (!stick_->mounted()) GTEST_SKIP() << stick_->failure();
    } else {
      disk_ = std::make_unique<testsupport::LoopVolume>(run_.drive(), kVolumeSize);
      if (!disk_->mounted()) GTEST_SKIP() << disk_->failure();
    }
  }

  void TearDown() override {
    stick_.reset();
    disk_.reset();
  }

  // The drive as it would be were it pulled out now.
  bool CopyTheDrive(const std::string& copy) {
    return stick_ ? stick_->device()->CopyImage(copy) : disk_->CopyImage(copy);
  }

  std::unique_ptr<testsupport::FuseVolume> stick_;
  std::unique_ptr<testsupport::LoopVolume> disk_;
};

TEST_P(SavedOnTheDriveTest, ACopyTakenWhenSavedIsToldHoldsTheWholeMp4) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::string ts = run_.TransportStreamFile();
        return !ts.empty() && platform::fs::FileSize(ts).value_or(0) >= kRecordedBytes;
      },
      120s))
      << "the recording wrote too little";
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(testsupport::StartSaving(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog(kSavedTold, 1, 180s)) << run_.Logs();
  testsupport::TempFolder copies;
  const std::string copy = copies.path() + "/drive.img";
  ASSERT_TRUE(CopyTheDrive(copy));

  // The MP4 as the program wrote it, the reference.
  const std::vector<std::string> saved = FilesEndingIn(Recordings(), ".mp4");
  ASSERT_EQ(saved.size(), 1u) << run_.Logs();
  const std::string name = std::filesystem::path(saved[0]).filename().string();
  const std::string written = testsupport::ReadFile(saved[0]);
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);

  testsupport::TempFolder elsewhere;
  testsupport::ImageMount pluggedIn(copy, GetParam(), elsewhere.path());
  ASSERT_TRUE(pluggedIn.mounted()) << pluggedIn.failure();
  const std::string folder = elsewhere.path() + "/TavixRecorder";
  const std::string kept = folder + "/" + name;
  // The MP4 whole under its name, and no TS file to offer again.
  EXPECT_EQ(testsupport::ListFiles(folder), std::vector<std::string>{kept});
  const std::string onTheCopy = testsupport::ReadFile(kept);
  EXPECT_EQ(onTheCopy.size(), written.size());
  EXPECT_TRUE(onTheCopy == written) << "the MP4 on the drive is not the one written";
  const double seconds = testsupport::StreamSeconds(kept, "v");
  std::cout << "the copy's MP4: " << onTheCopy.size() << " of " << written.size()
            << " bytes, picture " << seconds << " s of " << testsupport::StreamSeconds(saved[0], "v")
            << " s written\n";
  EXPECT_EQ(testsupport::StreamCodecs(kept), "aac h264 ");
  EXPECT_GT(seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Drives, SavedOnTheDriveTest,
                         ::testing::Values(ImageFileSystem::ExFat, ImageFileSystem::Ntfs,
                                           ImageFileSystem::Ext4),
                         Named);

// The stick's device stops answering as the user saves (a stick in error
// recovery): the conversion is done from what the system holds, but its
// sync waits for the device. The user is told within the time given to a
// drive, never that the recording was saved, and the program ends its work
// at once when asked; once the device is back the recording is still on the
// stick.
using DeviceHeldAtSavingTest = SavedOnTheDriveTest;

TEST_P(DeviceHeldAtSavingTest, TheUserIsToldAndTheRecordingStays) {
  // A desktop's session bus, which notices reach without starting one: a
  // bus started for the program would inherit the open descriptors of the
  // held drive, and wait on them.
  testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
  const std::string ts = run_.TransportStreamFile();
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(testsupport::StartSaving(run_)) << run_.Logs();
  stick_->device()->HoldSyncs();

  // 20 s given to a drive, and room for a loaded machine.
  EXPECT_TRUE(run_.WaitForLog(kNotAnswering, 1, 90s)) << run_.Logs();
  EXPECT_TRUE(run_.WaitForLog("AsyncEmit MvpType::Model_View_CloseAnimation", 1, 10s))
      << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kSavedTold), 0u) << run_.Logs();
  // The program ends its work at once; the system lets its process go once
  // the drive's program has answered the sync it took.
  recorder.Signal(SIGTERM);
  EXPECT_TRUE(run_.WaitForLog("TavixRecorder ends with 0", 1, 20s))
      << "the program's end waited for the drive";
  stick_->device()->Release();
  EXPECT_EQ(recorder.WaitFor(30s), 0);
  EXPECT_TRUE(platform::fs::FileSize(ts).has_value()) << "the recording is no longer on the stick";
}

INSTANTIATE_TEST_SUITE_P(Drives, DeviceHeldAtSavingTest, ::testing::Values(ImageFileSystem::ExFat),
                         Named);

// The stick's FUSE program stops for good (a stick that hangs) at a moment
// of a save: while the converter writes the MP4, or as the user says
// "继续" to the recording an earlier run left. The user is told within 30 s
// that the recording could not be saved, and the program ends within 10 s
// of SIGTERM; the recording stays on the stick.
enum class HeldMoment { WhileConverting, AtContinue };

class DriveHeldForGoodTest : public DesktopRecorderTest,
                             public ::testing::WithParamInterface<HeldMoment> {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    stick_ = std::make_unique<testsupport::FuseVolume>(testsupport::FuseFileSystem::Ntfs,
                                                       run_.drive(), kVolumeSize, false,
                                                       testsupport::ImageOn::Device);
    if (!stick_->mounted()) GTEST_SKIP() << stick_->failure();
    // A desktop's session bus, which notices reach without starting one
    // that would inherit the held drive's descriptors.
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
  }

  void TearDown() override { stick_.reset(); }

  testsupport::PrivateSessionBus bus_;
  std::unique_ptr<testsupport::FuseVolume> stick_;
};

TEST_P(DriveHeldForGoodTest, TheUserIsToldWithin30sAndTheProgramEndsWithin10s) {
  // What an earlier run left: a recording never converted.
  std::string ts = Recordings() + "/TavixRecorder_2020-01-02_03-04-05.ts";
  if (GetParam() == HeldMoment::AtContinue) {
    std::filesystem::create_directories(Recordings());
    std::ofstream(ts, std::ios::binary) << savingtest::TransportStreamHead();
  }
  ChildProcess recorder = run_.Launch(environment_);
  if (GetParam() == HeldMoment::WhileConverting) {
    ASSERT_NO_FATAL_FAILURE(RecordUntilItWrites());
    ts = run_.TransportStreamFile();
    ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
    // A slow stick, so that the converter is still at work when it hangs.
    stick_->device()->SetPace(testsupport::DevicePace{0, 64 * 1024});
    ASSERT_TRUE(testsupport::StartSaving(run_)) << run_.Logs();
    ASSERT_TRUE(run_.WaitForLog("do ffmpeg convert:", 1, 60s)) << run_.Logs();
  } else {
    ASSERT_TRUE(run_.WaitForLog("状态为：TavixRecorderTipsStates::CrashRecovery", 1, 60s))
        << run_.Logs();
  }
  ASSERT_TRUE(stick_->Pause());
  if (GetParam() == HeldMoment::AtContinue) {
    ASSERT_TRUE(testsupport::ClickContinue(run_)) << run_.Logs();
  }

  EXPECT_TRUE(run_.WaitForLog(kNotAnswering, 1, 30s)) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kSavedTold), 0u) << run_.Logs();
  std::cout << "the save was held in "
            << (run_.CountInLogs("the drive does not answer the converter") > 0 ? "the converter"
                                                                                : "a call of its own")
            << "\n";
  recorder.Signal(SIGTERM);
  EXPECT_TRUE(run_.WaitForLog("TavixRecorder ends with 0", 1, 10s))
      << "the program's end waited for the drive\n" << run_.Logs();
  // The system lets the process go once the drive answers what it took.
  ASSERT_TRUE(stick_->Continue());
  EXPECT_EQ(recorder.WaitFor(30s), 0);
  EXPECT_TRUE(platform::fs::FileSize(ts).has_value()) << "the recording is no longer on the stick";
}

INSTANTIATE_TEST_SUITE_P(Moments, DriveHeldForGoodTest,
                         ::testing::Values(HeldMoment::WhileConverting, HeldMoment::AtContinue),
                         [](const ::testing::TestParamInfo<HeldMoment>& param) {
                           return param.param == HeldMoment::WhileConverting ? "WhileConverting"
                                                                              : "AtContinue";
                         });

}  // namespace
