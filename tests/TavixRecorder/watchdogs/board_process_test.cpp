// The recorder program with the simulated board of tavix_sim_board, as a user
// presses the board's record button; and the program without any board.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/recorder_run.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

class BoardProcessTest : public ::testing::Test {
 protected:
  testsupport::RecorderRun run_;
  testsupport::TempFolder sockets_;
};

TEST_F(BoardProcessTest, TheBoardsButtonStartsAndStopsARecording) {
  const std::string socket = sockets_.path() + "/board";
  ChildProcess board(testsupport::BinaryFolder() + "/tavix_sim_board", {socket}, {}, true);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 10s));
  ChildProcess recorder =
      run_.Launch({{"TAVIX_PLATFORM", "sim"}, {"TAVIX_SIM_BOARD", socket}});

  // Found: the five requests, the heartbeat and the button state.
  ASSERT_TRUE(board.WaitForOutput("connected", 1, 30s));
  ASSERT_TRUE(board.WaitForOutput("recv 0x13", 1, 30s));
  ASSERT_TRUE(board.WaitForOutput("recv 0x88", 1, 30s));
  ASSERT_TRUE(run_.WaitForLog("Received SN:"));

  ASSERT_TRUE(board.WriteLine("press-start"));
  ASSERT_TRUE(run_.WaitForLog("物理按键开始录制"));
  ASSERT_TRUE(run_.WaitForLog("ts File Path is", 1, 60s));
  ASSERT_TRUE(board.WaitForOutput("recv 0x82", 1, 30s));
  const std::string afterStart = board.Output();
  const auto acknowledged = afterStart.find("recv 0x88", afterStart.find("recv 0x88") + 1);
  ASSERT_NE(acknowledged, std::string::npos);
  EXPECT_LT(acknowledged, afterStart.find("recv 0x82"));
  EXPECT_FALSE(run_.TransportStreamFile().empty());

  // The countdown window's hide reaches the board's watchdog through the
  // hub's queue; until it has, a press is acknowledged but not obeyed, and a
  // user presses again.
  bool stopping = false;
  for (int press = 0; press < 5 && !stopping; ++press) {
    ASSERT_TRUE(board.WriteLine("press-stop"));
    stopping = run_.WaitForLog("物理按键停止录制", 1, 10s);
  }
  ASSERT_TRUE(stopping);
  ASSERT_TRUE(board.WaitForOutput("recv 0x88", 3, 30s));
  ASSERT_TRUE(board.WaitForOutput("recv 0x85", 1, 60s));
  EXPECT_TRUE(run_.WaitForLog("TavixRecorderTipsStates::RecordComplete", 1, 60s));

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
  ASSERT_TRUE(board.WriteLine("quit"));
  EXPECT_EQ(board.WaitFor(10s), 0);
}

TEST_F(BoardProcessTest, WithoutABoardTheRecorderWorksAndStaysQuiet) {
  ChildProcess recorder = run_.Launch({{"TAVIX_PLATFORM", "sim"}});
  ASSERT_TRUE(run_.WaitForLog("Start MCU:1"));
  ChildProcess second = run_.Launch({{"TAVIX_PLATFORM", "sim"}});
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog("ts File Path is", 1, 60s));
  EXPECT_FALSE(run_.TransportStreamFile().empty());

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
  const std::string logs = run_.Logs();
  EXPECT_EQ(logs.find("PC send Heartbeat Failed."), logs.rfind("PC send Heartbeat Failed."));
  EXPECT_EQ(logs.find("ConnectMCUFailed"), std::string::npos);
}

}  // namespace
