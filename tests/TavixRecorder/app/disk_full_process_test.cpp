// The recorder program when the volume of its recordings really fills during
// a recording: the recording stops, the user is told once, in a tray message,
// that the disk is full and that what was recorded is kept, and the next
// start offers it. The volume is a small ext4 file system of the test's own
// (a loop mount); where this machine does not let the test mount one, the
// test is skipped and the recording's simulated write failures stand in.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/fs/paths.h"
#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/tmpfs_mount.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kNotice[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The disk is full; the recording "
    "stopped. What was recorded is kept and offered at the next start.";
constexpr char kRecordingThread[] = "开启录制线程";
constexpr char kOffered[] = "argument:TavixRecorderTipsStates::CrashRecovery";
// A little more than the 3 GB below which a start asks first: the recording
// starts without a question. The image file stays sparse.
constexpr char kVolumeSize[] = "3400M";

// An ext4 file system in a sparse file, mounted on a folder for the test's
// run; unmounted (and its loop device freed) when it goes.
class SmallVolume {
 public:
  explicit SmallVolume(const std::string& mountPoint) : mountPoint_(mountPoint) {
    const std::string image = imageFolder_.path() + "/volume.img";
    const auto made = platform::process::Run(
        "sh", {"-c", "truncate -s \"$1\" \"$0\" && mkfs.ext4 -q -m 0 -F \"$0\" 2>&1", image,
               kVolumeSize},
        120s);
    if (made.exitCode != 0) {
      failure_ = "no ext4 file system could be made: " + made.output;
      return;
    }
    const auto mounted = platform::process::Run("mount", {"-o", "loop", image, mountPoint}, 60s);
    if (mounted.exitCode != 0) {
      failure_ = "mounting is refused here: " + mounted.output;
      return;
    }
    mounted_ = true;
  }
  ~SmallVolume() {
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

  // Takes every block left, as another program filling the disk would.
  bool Fill() { return testsupport::FillFileSystem(mountPoint_ + "/filler") > 0; }

  void Empty() { std::filesystem::remove(mountPoint_ + "/filler"); }

 private:
  testsupport::TempFolder imageFolder_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::string failure_;
};

class DiskFullTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    volume_ = std::make_unique<SmallVolume>(run_.drive());
    if (!volume_->mounted()) GTEST_SKIP() << volume_->failure();
  }

  void TearDown() override {
    // The recorder's files on the volume go before it is unmounted.
    volume_.reset();
  }

  std::unique_ptr<SmallVolume> volume_;
};

TEST_F(DiskFullTest, TheUserIsToldOnceAndTheRecordingIsOfferedAtTheNextStart) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  AskForARecording(0);
  ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
  ASSERT_TRUE(Records()) << "the recording wrote nothing";

  ASSERT_TRUE(volume_->Fill());
  ASSERT_TRUE(run_.WaitForLog(kNotice, 1, 60s)) << run_.Logs();
  const std::string ts = run_.TransportStreamFile();
  ASSERT_FALSE(ts.empty()) << "the recorded part is gone";
  EXPECT_GT(platform::fs::FileSize(ts).value_or(0), 64u * 1024);
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  const std::string logs = run_.Logs();
  EXPECT_NE(logs.find("| error:No space left on device"), std::string::npos) << logs;
  EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs("AsyncEmit:MvpType::Model_View_ShowTrayIconMsg"), 1u) << logs;
  EXPECT_EQ(run_.CountInLogs(kOffered), 0u);

  volume_->Empty();
  ChildProcess next = run_.Launch(environment_);
  EXPECT_TRUE(run_.WaitForLog(kOffered, 1, 30s)) << run_.Logs();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(20s), 0);
}

}  // namespace
