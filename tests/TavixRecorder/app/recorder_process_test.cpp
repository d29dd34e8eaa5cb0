// The recorder program itself, as a user starts it: no board, broker,
// analytics server or update service present.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/post_recorder.h"
#include "tests/support/recorder_run.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/silent_peer.h"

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

// Local peers that connect to the single-instance event and say nothing hold
// up a real second launch no longer than their own time-out: twenty of them,
// waited for one after another, would take twenty seconds.
TEST_F(RecorderProcessTest, SilentPeersDoNotHoldUpASecondLaunch) {
  ChildProcess first = Launch();
  ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr"));
  ASSERT_TRUE(run_.WaitForSingleInstanceEvent());
  std::vector<std::unique_ptr<testsupport::SilentPeer>> silent;
  {
    testsupport::ScopedEnvironment names("TAVIX_SYNC_NAMESPACE", run_.syncNamespace().c_str());
    for (int i = 0; i < 20; ++i) {
      silent.push_back(std::make_unique<testsupport::SilentPeer>("Global\\TavixRecorder"));
      ASSERT_TRUE(silent.back()->connected());
    }
  }
  ChildProcess second = Launch();
  EXPECT_EQ(second.WaitFor(10s), 1);
  EXPECT_TRUE(run_.WaitForLog("多进程启动方式开始录制", 1, 10s)) << Logs();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitFor(20s), 0);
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

// Start requests made while the recorder starts, and several made at once:
// the program simulated below the platform layer, as the board's tests run it.
class StartRequestProcessTest : public ::testing::Test {
 protected:
  ChildProcess Launch() { return run_.Launch({{"TAVIX_PLATFORM", "sim"}}); }

  void WriteSettings(const std::string& lines) { run_.WriteSettings(lines); }

  // The recording of the one start request begins, and nothing else does.
  void ExpectOneCountdownAndOneRecording(ChildProcess& recorder) {
    ASSERT_TRUE(run_.WaitForLog("ts File Path is", 1, 60s));
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.WaitFor(30s), 0);
    EXPECT_EQ(run_.CountInLogs("多进程启动方式开始录制"), 1u);
    EXPECT_EQ(run_.CountInLogs("窗口状态为：TavixRecorderTipsStates::RecordCountdown"), 1u);
    EXPECT_EQ(run_.CountInLogs("ts File Path is"), 1u);
    EXPECT_FALSE(run_.TransportStreamFile().empty());
  }

  testsupport::RecorderRun run_;
};

// A probe host that takes the connection and never answers: the recorder is
// ready before the probe gives up, and a launch made right after the first
// starts a recording.
TEST_F(StartRequestProcessTest, ASilentProbeHostHoldsUpNothing) {
  testsupport::PostRecorderOptions options;
  options.silent = true;
  testsupport::PostRecorder probe(options);
  ASSERT_TRUE(probe.started());
  WriteSettings("ProbeHost=" + probe.Url("/probe") + "\n");
  ChildProcess recorder = Launch();
  ASSERT_TRUE(run_.WaitForSingleInstanceEvent());
  ChildProcess second = Launch();
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  ASSERT_TRUE(probe.WaitForRequests(1));
  // A probe waits 5 s for its answer; start-up did not.
  const std::string logs = run_.Logs();
  const auto ready = logs.find("AsyncEmit:MvpType::Model_Model_StartAutoUpdate");
  const auto probeEnded = logs.find("curl_easy_perform");
  EXPECT_TRUE(probeEnded == std::string::npos || ready < probeEnded);
  ExpectOneCountdownAndOneRecording(recorder);
}

// The earliest launch the running recorder takes as a start request comes
// before any of its parts has started: it is carried out once they have.
TEST_F(StartRequestProcessTest, ALaunchAsSoonAsTheEventExistsStartsARecording) {
  ChildProcess recorder = Launch();
  ASSERT_TRUE(run_.WaitForSingleInstanceEvent());
  ChildProcess second = Launch();
  EXPECT_EQ(second.WaitFor(10s), 1);
  ExpectOneCountdownAndOneRecording(recorder);
}

// Launches made at once, once the recorder is ready, are one start request.
TEST_F(StartRequestProcessTest, LaunchesMadeAtOnceStartOneCountdownAndOneRecording) {
  ChildProcess recorder = Launch();
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  ChildProcess first = Launch(), second = Launch(), third = Launch(), fourth = Launch(), fifth = Launch();
  for (ChildProcess* launch : {&first, &second, &third, &fourth, &fifth}) EXPECT_EQ(launch->WaitFor(10s), 1);
  ExpectOneCountdownAndOneRecording(recorder);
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

// A FIFO in place of the settings file is refused like any file that is no
// regular file: the recorder starts with its defaults, says why, and ends on
// termination as always.
TEST_F(RecorderProcessTest, StartsWithAFifoForItsSettingsFileAndEndsOnTermination) {
  const std::string folder = run_.appData() + "/Kovalo/TavixRecorder";
  std::filesystem::create_directories(folder);
  const std::string ini = folder + "/TavixRecorder.ini";
  ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
  ChildProcess recorder = Launch();
  ASSERT_TRUE(WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr"));
  EXPECT_NE(Logs().find("File not read, it is not a regular file: " + ini), std::string::npos);
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(ini));
}

}  // namespace
