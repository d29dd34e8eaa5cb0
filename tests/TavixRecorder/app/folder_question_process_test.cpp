// The recorder program asking for the recordings folder because the drive of
// its recordings cannot be used, as a user meets it on the desktop: while the
// question is open a start request from outside starts nothing, the answer
// typed into the dialog starts the recording, and it stops and saves in the
// folder chosen. With a read-only settings folder the answer cannot be kept
// for the next start: it is used all the same and the user is told once. A
// recordings folder that is there but has turned read-only is asked about
// the same way, and the user is told why.
#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fs/paths.h"
#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kAsking[] = "Asking the user for the recordings folder";
constexpr char kNoDrive[] = "磁盘不存在，请求用户选择磁盘.";
constexpr char kRequested[] = "多进程启动方式开始录制";
constexpr char kRefused[] = "已经在录制流程，不需要启动录制";
constexpr char kJoinsTheFirst[] = "A start request made just before waits for its answer";
constexpr char kRecordingThread[] = "开启录制线程";
constexpr char kNotice[] = "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:";
constexpr char kNotWritable[] =
    "The recordings folder cannot be written; please choose another folder.";
constexpr char kNotKept[] =
    "The settings folder cannot be written to; the recordings folder you chose is used for now "
    "but not kept for the next start.";

// The settings folder read-only, as on a locked-down PC: the folder bound
// read-only onto itself, with a writable folder bound onto its log folder
// beneath (the test reads the log). Unbound when it goes.
class ReadOnlySettings {
 public:
  ReadOnlySettings(const std::string& settings, const std::string& writableLogs)
      : settings_(settings), logs_(settings + "/logs") {
    std::filesystem::create_directories(logs_);
    if (!Mount({"--bind", settings_, settings_})) return;
    boundSettings_ = true;
    if (!Mount({"-o", "remount,bind,ro", settings_})) return;
    if (!Mount({"--bind", writableLogs, logs_})) return;
    boundLogs_ = true;
  }
  ~ReadOnlySettings() {
    if (boundLogs_) umount2(logs_.c_str(), MNT_DETACH);
    if (boundSettings_) umount2(settings_.c_str(), MNT_DETACH);
  }
  ReadOnlySettings(const ReadOnlySettings&) = delete;
  ReadOnlySettings& operator=(const ReadOnlySettings&) = delete;

  bool mounted() const { return boundLogs_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Mount(const std::vector<std::string>& arguments) {
    const auto result = platform::process::Run("mount", arguments, 60s);
    if (result.exitCode == 0) return true;
    failure_ = "mounting is refused here: " + result.output;
    return false;
  }

  std::string settings_;
  std::string logs_;
  bool boundSettings_ = false;
  bool boundLogs_ = false;
  std::string failure_;
};

class FolderQuestionProcessTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
    // A real dialog to type into, on a PC whose drive of recordings cannot
    // be used: a plain file stands where its folder belongs.
    environment_["TAVIX_DRIVE_D"] = Drive();
    std::ofstream(Drive()) << "not a drive";
  }

  std::string Drive() const { return run_.drive() + "/plug"; }

  // The drive comes back, as a plugged-in disk does.
  void PlugTheDriveIn() {
    std::filesystem::remove(Drive());
    std::filesystem::create_directory(Drive());
  }

  // A second launch asks for a recording; the recorder asks for a folder.
  void OpenTheFolderQuestion(ChildProcess& recorder) {
    ASSERT_EQ(recorder.WaitFor(0ms), std::nullopt);
    ASSERT_TRUE(Ready()) << run_.Logs();
    AskForARecording(0);
    ASSERT_TRUE(run_.WaitForLog(kAsking)) << run_.Logs();
  }

  // The file of that extension in the chosen folder's recordings folder;
  // empty while there is none.
  std::string ChosenFile(const std::string& extension) const {
    for (const auto& file : testsupport::ListFiles(chosen_.path())) {
      if (std::filesystem::path(file).extension() == extension) return file;
    }
    return {};
  }

  // A start request opens the question; the answer records, and the
  // recording is stopped and saved in the folder chosen.
  void AskAnswerRecordStopAndSave(ChildProcess& recorder) {
    OpenTheFolderQuestion(recorder);
    if (HasFatalFailure()) return;
    AnswerRecordStopAndSave();
  }

  // Types the chosen folder into the question; the recording that starts
  // is stopped with the timer's button and saved with "保存".
  void AnswerRecordStopAndSave() {
    ASSERT_TRUE(testsupport::AnswerFolderQuestion(run_, chosen_.path())) << run_.Logs();
    ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const std::string ts = ChosenFile(".ts");
          return !ts.empty() && platform::fs::FileSize(ts).value_or(0) > 64 * 1024;
        },
        60s))
        << "nothing recorded in the chosen folder\n"
        << run_.Logs();
    ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
    ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
    const std::string mp4 = ChosenFile(".mp4");
    ASSERT_FALSE(mp4.empty()) << run_.Logs();
    EXPECT_EQ(std::filesystem::path(mp4).parent_path(),
              std::filesystem::path(chosen_.path()) / "TavixRecorder");
    const auto streams = platform::process::Run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", mp4},
        60s);
    EXPECT_EQ(streams.exitCode, 0) << streams.output;
    EXPECT_NE(streams.output.find("video"), std::string::npos) << streams.output;
    EXPECT_NE(streams.output.find("audio"), std::string::npos) << streams.output;
  }

  void EndsCleanly(ChildProcess& recorder) {
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.WaitFor(20s), 0);
  }

  testsupport::TempFolder chosen_;
};

TEST_F(FolderQuestionProcessTest, StartRequestsWaitForTheAnswerWhichStartsTheRecording) {
  ChildProcess recorder = run_.Launch(environment_);
  OpenTheFolderQuestion(recorder);
  if (HasFatalFailure()) return;

  // Another second launch while the question is open, the drive back: the
  // open question refuses it (not the first request, which it answers), so
  // nothing else runs: no second look at the drive, no recording behind the
  // dialog.
  PlugTheDriveIn();
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog(kRefused)) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kJoinsTheFirst), 0u) << run_.Logs();
  EXPECT_EQ(run_.CountInLogs(kRequested), 1u);
  EXPECT_EQ(run_.CountInLogs(kNoDrive), 1u);
  EXPECT_EQ(run_.CountInLogs(kRecordingThread), 0u);
  EXPECT_TRUE(ChosenFile(".ts").empty());
  EXPECT_TRUE(testsupport::ListFiles(Drive()).empty());

  AnswerRecordStopAndSave();
  if (HasFatalFailure()) return;
  EXPECT_EQ(run_.CountInLogs(kRecordingThread), 1u);
  EXPECT_EQ(run_.CountInLogs(kAsking), 1u);
  EndsCleanly(recorder);
}

TEST_F(FolderQuestionProcessTest, ReadOnlySettingsUseTheChosenFolderAndTellTheUserOnce) {
  const testsupport::TempFolder logs;
  const ReadOnlySettings settings(run_.appData() + "/Kovalo/TavixRecorder", logs.path());
  if (!settings.mounted()) GTEST_SKIP() << settings.failure();

  ChildProcess recorder = run_.Launch(environment_);
  AskAnswerRecordStopAndSave(recorder);
  if (HasFatalFailure()) return;

  const std::string logsText = run_.Logs();
  EXPECT_NE(logsText.find("WriteRecorderFolderPathToIni 0"), std::string::npos) << logsText;
  EXPECT_EQ(run_.CountInLogs(kAsking), 1u) << logsText;
  EXPECT_EQ(run_.CountInLogs(std::string(kNotice) + kNotKept), 1u) << logsText;
  EXPECT_EQ(run_.CountInLogs(kNotice), 1u) << logsText;
  EndsCleanly(recorder);
}

// The recordings folder is there, on a drive that has turned read-only (a
// card's write-protect switch, an NTFS drive mounted read-only): the start
// request tells the user why and asks for another folder, and the answer
// records and saves there. Nothing is written on the read-only drive.
TEST_F(FolderQuestionProcessTest, AReadOnlyRecordingsFolderIsAnsweredThroughTheQuestion) {
  const std::string stick = run_.drive() + "/stick";
  std::filesystem::create_directory(stick);
  testsupport::TmpfsMount volume(stick, 1024 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  std::filesystem::create_directory(stick + "/TavixRecorder");
  ASSERT_TRUE(volume.SetReadOnly(true)) << volume.failure();
  environment_["TAVIX_DRIVE_D"] = stick;

  ChildProcess recorder = run_.Launch(environment_);
  AskAnswerRecordStopAndSave(recorder);
  if (HasFatalFailure()) return;

  const std::string logsText = run_.Logs();
  EXPECT_EQ(run_.CountInLogs(std::string(kNotice) + kNotWritable), 1u) << logsText;
  EXPECT_NE(logsText.find("the recordings folder cannot be written, the user is asked for "
                          "another: d:\\TavixRecorder | error:Read-only file system"),
            std::string::npos)
      << logsText;
  EXPECT_EQ(run_.CountInLogs(kAsking), 1u) << logsText;
  EXPECT_EQ(run_.CountInLogs(kNoDrive), 0u) << logsText;
  EXPECT_TRUE(testsupport::ListFiles(stick + "/TavixRecorder").empty());
  EndsCleanly(recorder);
}

}  // namespace
