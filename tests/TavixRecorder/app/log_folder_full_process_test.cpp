// The recorder program when the volume of its log is full from its start:
// it says so once on standard error, and starts and records all the same;
// once there is space again it says that its log is written again. The log
// folder is a small tmpfs of the test's own; where this machine does not let
// the test mount one, the test is skipped.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class LogFolderFullTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::create_directories(run_.LogFolder());
    logVolume_ = std::make_unique<testsupport::TmpfsMount>(run_.LogFolder(), 64 * 1024);
    if (!logVolume_->mounted()) GTEST_SKIP() << logVolume_->failure();
    ASSERT_TRUE(logVolume_->Fill());
    ShowWindowsOnTheDisplay();
  }

  void TearDown() override { logVolume_.reset(); }

  // What the recorder wrote to standard error so far.
  std::string Heard() const { return testsupport::ReadFile(errorFile_); }

  bool WaitToHear(const std::string& text) const {
    return testsupport::WaitUntil([&] { return Heard().find(text) != std::string::npos; }, 30s);
  }

  testsupport::TempFolder errorFolder_;
  std::string errorFile_ = errorFolder_.path() + "/stderr";
  std::unique_ptr<testsupport::TmpfsMount> logVolume_;
};

TEST_F(LogFolderFullTest, SaysSoOnceRecordsAllTheSameAndSaysWhenItsLogIsWrittenAgain) {
  ChildProcess recorder = run_.Launch(environment_, errorFile_);
  const std::string stopped = "TavixRecorder log: cannot write '" + run_.LogFolder() +
                              "/TavixRecorder_";
  ASSERT_TRUE(WaitToHear(stopped)) << Heard();
  ASSERT_TRUE(run_.WaitForSingleInstanceEvent());

  // Its log says nothing of when it is ready: second launches until one is
  // taken as a start request (one made before it listens has no effect).
  bool recording = false;
  for (int attempt = 0; attempt < 10 && !recording; ++attempt) {
    ChildProcess second = run_.Launch(environment_);
    EXPECT_EQ(second.WaitFor(10s), 1);
    recording = testsupport::WaitUntil([&] { return !run_.TransportStreamFile().empty(); }, 15s);
  }
  ASSERT_TRUE(recording) << Heard();
  ASSERT_TRUE(Records()) << "the recording wrote nothing";
  EXPECT_EQ(run_.Logs(), "");

  logVolume_->Empty();
  ASSERT_TRUE(testsupport::ClickStop(run_)) << Heard() << run_.Logs();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  std::string mp4;
  for (const std::string& file : testsupport::ListFiles(run_.drive())) {
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".mp4") == 0) mp4 = file;
  }
  ASSERT_FALSE(mp4.empty()) << run_.Logs();
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", mp4},
      60s);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("audio"), std::string::npos) << probe.output;

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  const std::string heard = Heard();
  EXPECT_EQ(Count(heard, "TavixRecorder log: "), 2u) << heard;
  const std::regex lines(
      "TavixRecorder log: cannot write '(.+?/TavixRecorder_[0-9-]+_[0-9]+\\.log)': No space "
      "left on device; records are lost until it can be written again\n"
      "(?:[^\n]*\n)*?"
      "TavixRecorder log: '\\1' is written again after [1-9][0-9]* lost records?\n");
  EXPECT_TRUE(std::regex_search(heard, lines)) << heard;
}

}  // namespace
