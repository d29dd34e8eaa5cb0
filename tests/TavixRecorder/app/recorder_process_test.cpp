// The recorder program itself, as a user starts it: no board, broker,
// analytics server or update service present.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/recorder_run.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

class RecorderProcessTest : public ::testing::Test {
 protected:
  ChildProcess Launch() { return run_.Launch(); }
  std::string Logs() const { return run_.Logs(); }
  bool WaitForLog(const std::string& text, std::size_t count = 1) {
    return run_.WaitForLog(text, count);
  }

  testsupport::RecorderRun run_;
};

TEST_F(RecorderProcessTest, StartsLogsAndTurnsASecondLaunchIntoAStartRequest) {
  ChildProcess first = Launch();
  ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr"));
  const std::string startup = Logs();
  EXPECT_NE(startup.find(std::string(156, '=')), std::string::npos);
  EXPECT_NE(startup.find("Emit:MvpType::Model_Model_CleanCrashData | nullptr"), std::string::npos);
  EXPECT_NE(startup.find("非win7系统，选择微软雅黑"), std::string::npos);

  ChildProcess second = Launch();
  EXPECT_EQ(second.WaitFor(10s), 1);
  EXPECT_TRUE(WaitForLog("多进程启动方式开始录制"));
  // The second process set up no log of its own.
  EXPECT_EQ(testsupport::ListFiles(run_.LogFolder()).size(), 1u);
  EXPECT_EQ(first.WaitFor(0ms), std::nullopt);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitFor(20s), 0);
  EXPECT_NE(Logs().find("TavixRecorder ends with 0"), std::string::npos);
}

TEST_F(RecorderProcessTest, AKilledRecorderLeavesTheWayFreeForTheNextOne) {
  {
    ChildProcess first = Launch();
    ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
    first.Signal(SIGKILL);
    EXPECT_EQ(first.WaitFor(10s), 128 + SIGKILL);
  }
  ChildProcess next = Launch();
  EXPECT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate", 2));
  EXPECT_EQ(next.WaitFor(0ms), std::nullopt);
  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(20s), 0);
}

TEST_F(RecorderProcessTest, RunsWithoutADriveForRecordingsAndEndsOnInterrupt) {
  ChildProcess recorder = run_.Launch({{"TAVIX_DRIVE_D", ""}});
  ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
}

// A signal (SIGTERM, or SIGHUP at log-off) while the folder question is open
// ends the question and the program.
TEST_F(RecorderProcessTest, EndsOnTerminationWhileAskingForTheRecordingsFolder) {
  ChildProcess recorder = run_.Launch({{"TAVIX_DRIVE_D", ""}});
  ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  ChildProcess second = Launch();
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(WaitForLog("Asking the user for the recordings folder"));

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(5s), 0);
  EXPECT_NE(Logs().find("TavixRecorder ends with 0"), std::string::npos);
}

// A signal that arrives while the models start, as soon as the log is set
// up, still ends the program cleanly.
TEST_F(RecorderProcessTest, EndsCleanlyOnAnInterruptDuringStartUp) {
  ChildProcess recorder = Launch();
  ASSERT_TRUE(WaitForLog(std::string(156, '=')));
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  EXPECT_NE(Logs().find("TavixRecorder ends with 0"), std::string::npos);
}

}  // namespace
