// The simulated board of whole-program runs: tavix_sim_board serves it over a
// SOCK_SEQPACKET socket, and the simulated bus of a TAVIX_PLATFORM=sim process
// plugs it in for as long as the connection holds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hid/sim_board.h"
#include "platform/hid/sim_board_socket.h"
#include "tests/support/child_process.h"

namespace platform::hid {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Each test starts its own tavix_sim_board on a socket in a fresh temporary folder, so no two
// tests share a board.
class SimBoardSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath = folder.path() + "/board.sock";
    tool = std::make_unique<ChildProcess>(testsupport::BinaryFolder() + "/tavix_sim_board",
                                          std::vector<std::string>{socketPath},
                                          std::map<std::string, std::string>{}, true);
    ASSERT_TRUE(tool->started());
    // The tool starts on its own, so the test waits until the socket file exists before any link
    // tries to connect.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return access(socketPath.c_str(), F_OK) == 0; }, 10s));
  }

  std::vector<HidDeviceInfo> Boards(HidBus& bus) {
    return bus.Enumerate(SimBoard::kVendorId, SimBoard::kProductId);
  }

  std::unique_ptr<HidDevice> OpenBoard(HidBus& bus) {
    std::vector<HidDeviceInfo> boards;
    // The board appears only once a link has connected, so the bus is asked again for up to 10
    // seconds; the assignment inside the lambda keeps the last list.
    if (!testsupport::WaitUntil([&] { return !(boards = Boards(bus)).empty(); }, 10s)) {
      return nullptr;
    }
    // Opens the first board found, without asking for an error text.
    return bus.Open(boards[0].path, nullptr);
  }

  static Report Read(HidDevice& device) {
    uint8_t buffer[256];
    // Waits up to 10 seconds; a timeout or a failure gives an empty report.
    const int got = device.Read(buffer, sizeof buffer, 10000);
    return got > 0 ? Report(buffer, buffer + got) : Report();
  }

  testsupport::TempFolder folder;
  std::string socketPath;
  std::unique_ptr<ChildProcess> tool;
};

TEST_F(SimBoardSocketTest, TheSocketIsForItsUserOnly) {
  struct stat info {};
  ASSERT_EQ(stat(socketPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // No permission bits for group or others may be set.
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(SimBoardSocketTest, ReportsCrossBothWaysAndThePlugFollowsTheTool) {
  SimHidBus bus;
  SimBoardSocketLink link(bus, socketPath, 20ms);
  // The tool prints "connected" when the link connects; the number is how many such lines to wait
  // for, so after the replug the test waits for the second one.
  ASSERT_TRUE(tool->WaitForOutput("connected", 1, 10s));
  auto board = OpenBoard(bus);
  ASSERT_TRUE(board);

  const Report request = SimBoard::MakeReport(0x01);
  ASSERT_EQ(board->Write(request.data(), request.size()), 64);
  EXPECT_TRUE(tool->WaitForOutput("recv 0x01", 1, 10s));
  const Report reply = Read(*board);
  ASSERT_EQ(reply.size(), 64u);
  // The serial-number request 0x01 is answered with 0x02, the text length in byte 3 and the text
  // from byte 5.
  EXPECT_EQ(reply[2], 0x02);
  EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 5 + reply[3]), SimBoard::Texts().sn);

  ASSERT_TRUE(tool->WriteLine("press-start"));
  EXPECT_EQ(Read(*board), SimBoard::MakeReport(0x81));
  ASSERT_TRUE(tool->WriteLine("press-stop"));
  EXPECT_EQ(Read(*board), SimBoard::MakeReport(0x80));
  // The tool takes hex bytes with or without 0x; "report" gives a full report equal to
  // MakeReport's, while "raw" sends just the given bytes, three here.
  ASSERT_TRUE(tool->WriteLine("report fb 2b 02 03 00 41 42 43"));
  EXPECT_EQ(Read(*board), SimBoard::MakeReport(0x02, "ABC"));
  ASSERT_TRUE(tool->WriteLine("raw 0xfb 2b 81"));
  EXPECT_EQ(Read(*board), Report({0xFB, 0x2B, 0x81}));

  ASSERT_TRUE(tool->WriteLine("unplug"));
  EXPECT_TRUE(tool->WaitForOutput("disconnected", 1, 10s));
  uint8_t buffer[64];
  // After the tool unplugs, a read on the open handle fails at once with -1 instead of waiting out
  // its timeout.
  EXPECT_EQ(board->Read(buffer, sizeof buffer, 10000), -1);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Boards(bus).empty(); }, 10s));

  ASSERT_TRUE(tool->WriteLine("plug"));
  EXPECT_TRUE(tool->WaitForOutput("connected", 2, 10s));
  auto again = OpenBoard(bus);
  ASSERT_TRUE(again);
  const Report heartbeat = SimBoard::MakeReport(0x87);
  ASSERT_EQ(again->Write(heartbeat.data(), heartbeat.size()), 64);
  EXPECT_TRUE(tool->WaitForOutput("recv 0x87", 1, 10s));

  ASSERT_TRUE(tool->WriteLine("quit"));
  // quit ends the tool with status 0, and the board leaves the bus when the connection closes.
  EXPECT_EQ(tool->WaitFor(10s), 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Boards(bus).empty(); }, 10s));
}

TEST_F(SimBoardSocketTest, BadCommandsAreRefusedAndTheToolGoesOn) {
  SimHidBus bus;
  SimBoardSocketLink link(bus, socketPath, 20ms);
  auto board = OpenBoard(bus);
  ASSERT_TRUE(board);
  ASSERT_TRUE(tool->WriteLine("raw zz"));
  ASSERT_TRUE(tool->WriteLine("report 123"));
  ASSERT_TRUE(tool->WriteLine("jump"));
  // Each of the three bad lines gives one error line; the press afterwards shows the tool still
  // serves.
  EXPECT_TRUE(tool->WaitForOutput("error", 3, 10s));
  ASSERT_TRUE(tool->WriteLine("press-start"));
  EXPECT_EQ(Read(*board), SimBoard::MakeReport(0x81));
}

// The default bus of a simulated run, with and without TAVIX_SIM_BOARD.
TEST_F(SimBoardSocketTest, ASimulatedRunHasTheBoardOnlyWhenTheSocketIsNamed) {
  setenv("TAVIX_PLATFORM", "sim", 1);
  unsetenv("TAVIX_SIM_BOARD");
  // Clearing the bus makes the next GetHidBus build the default one again from the environment.
  SetHidBus(nullptr);
  auto withoutBoard = GetHidBus();
  ASSERT_NE(dynamic_cast<SimHidBus*>(withoutBoard.get()), nullptr);
  EXPECT_TRUE(withoutBoard->Enumerate(0, 0).empty());

  setenv("TAVIX_SIM_BOARD", socketPath.c_str(), 1);
  SetHidBus(nullptr);
  withoutBoard.reset();
  auto withBoard = GetHidBus();
  // With TAVIX_SIM_BOARD naming the socket, the default simulated bus connects to the tool and the
  // board can be opened.
  EXPECT_TRUE(OpenBoard(*withBoard) != nullptr);

  SetHidBus(nullptr);
  unsetenv("TAVIX_SIM_BOARD");
  unsetenv("TAVIX_PLATFORM");
}

}  // namespace
}  // namespace platform::hid
