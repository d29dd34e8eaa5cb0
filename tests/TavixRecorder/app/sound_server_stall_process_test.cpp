// The recorder program when its sound server stops answering (stopped with
// SIGSTOP, as a hung or swapped-out server is): a start fails with a tray
// notice instead of waiting for the server, a termination still ends the
// program at once, and once the server answers again a start records.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kRefused[] = "the microphones could not be listed, recording not started.";
constexpr char kNotice[] =
    "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:The recording could not be "
    "started. Please try again.";
constexpr char kRecordingThread[] = "开启录制线程";
// Ample room for a loaded machine: the program gives up on the server
// within about two seconds.
constexpr auto kEndBound = 10s;

using SoundServerStallTest = DesktopRecorderTest;

TEST_F(SoundServerStallTest, AStartDuringTheStallFailsWithANoticeAndOneAfterItRecords) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  daemon_->Pause();
  AskForARecording(0);
  ASSERT_TRUE(run_.WaitForLog(kRefused, 1, 30s)) << run_.Logs();
  EXPECT_TRUE(run_.WaitForLog(kNotice)) << run_.Logs();
  std::string logs = run_.Logs();
  EXPECT_EQ(logs.find("argument:TavixRecorderTipsStates::"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(kRecordingThread), std::string::npos);

  daemon_->Resume();
  ASSERT_TRUE(daemon_->WaitUntilAnswering());
  AskForARecording(1);
  ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
  EXPECT_TRUE(Records()) << "the recording wrote nothing";
  EXPECT_TRUE(run_.WaitForLog("create system sound capture:true")) << run_.Logs();

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
}

// Log-off while a start request waits on the stopped server: the program
// ends without waiting for the server, which stays stopped throughout.
TEST_F(SoundServerStallTest, TerminationDuringAStalledStartEndsTheProgram) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  daemon_->Pause();
  AskForARecording(0);

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(kEndBound), 0);
  EXPECT_NE(run_.Logs().find("TavixRecorder ends with 0"), std::string::npos) << run_.Logs();
}

// Log-off while a recording runs and the server has stopped under it: the
// recording's sound streams give up on the server and the program ends.
TEST_F(SoundServerStallTest, TerminationDuringAStalledRecordingEndsTheProgram) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  AskForARecording(0);
  ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
  ASSERT_TRUE(Records()) << "the recording wrote nothing";
  daemon_->Pause();

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(kEndBound), 0);
  EXPECT_NE(run_.Logs().find("TavixRecorder ends with 0"), std::string::npos) << run_.Logs();
}

}  // namespace
