// The board's device library and hot-plug notices on the simulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/hid/AttachNotifier.h"
#include "platform/hid/McuManager.h"
#include "platform/hid/sim_board.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::hid::Report;
using platform::hid::SimBoard;
using platform::hid::SimHidBus;
using testsupport::WaitUntil;

// Each test gets a fresh simulated bus and board, and the fixture makes this bus the process-wide
// HID bus only while the test runs.
class McuManagerTest : public ::testing::Test {
 protected:
  // After this, GetHidBus hands out this same bus, so code that asks for the default bus sees the
  // same devices as options.bus.
  void SetUp() override { platform::hid::SetHidBus(bus); }
  // Passing null puts the default bus back (as HidBusChoice checks), so a later test does not
  // inherit this test's devices.
  void TearDown() override { platform::hid::SetHidBus(nullptr); }

  // The rescan period defaults to 20ms, so a board plugged after Start is soon found by polling; a
  // test that wants only hot-plug notices to find it passes a long period.
  McuManager::Options Options(std::chrono::milliseconds rescan = 20ms) {
    McuManager::Options options;
    options.bus = bus;
    options.ids = McuBoardIds{SimBoard::kVendorId, SimBoard::kProductId};
    options.rescanPeriod = rescan;
    return options;
  }

  // Counts what the manager calls back with.
  void Listen(McuManager& manager) {
    // found is atomic because the manager calls back on its own thread while the test polls it
    // with WaitUntil.
    manager.SetOnFindKovaloDevCallback([this] { ++found; });
    // Each report is kept with the length the manager passed, so the tests can see that 63- and
    // 65-byte reports arrive neither cut nor padded.
    manager.SetOnRecvDataCallback([this](const char* data, unsigned length) {
      std::lock_guard<std::mutex> lock(mutex);
      received.emplace_back(data, data + length);
    });
  }

  // Returns a copy taken under the lock, so the test can inspect it while the manager's thread
  // keeps appending.
  std::vector<Report> Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

  // Gives SendData's result: 64 when the whole report was taken, 0 when no board is open or the
  // write failed.
  static unsigned Send(McuManager& manager, uint8_t sub) {
    Report report = SimBoard::MakeReport(sub);
    return manager.SendData(reinterpret_cast<char*>(report.data()), 64);
  }

  std::shared_ptr<SimHidBus> bus = std::make_shared<SimHidBus>();
  std::shared_ptr<SimBoard> board = std::make_shared<SimBoard>();
  std::atomic<int> found{0};
  std::mutex mutex;
  std::vector<Report> received;
};

TEST_F(McuManagerTest, FindsTheBoardReadsItsReportsWithTheirLengthsAndWritesToIt) {
  McuManager manager(Options());
  Listen(manager);
  // Before Start nothing is open, so sending gives 0 and the machine type is still unknown.
  EXPECT_EQ(Send(manager, 0x87), 0u);  // no board yet
  EXPECT_EQ(manager.GetMachineType(), McuManager::MachineUnknown);
  ASSERT_TRUE(manager.Start());
  bus->Plug(board, SimBoard::Info());
  ASSERT_TRUE(WaitUntil([&] { return found == 1; }, 10s));
  EXPECT_EQ(manager.GetMachineType(), McuManager::MachineKovaloBoard);

  // Lengths one below and one above 64 show that reports pass through at their own length.
  board->SendRaw(Report(63, 1));
  board->SendRaw(Report(65, 2));
  board->PressStart();
  ASSERT_TRUE(WaitUntil([&] { return Received().size() == 3; }, 10s));
  EXPECT_EQ(Received()[0].size(), 63u);
  EXPECT_EQ(Received()[1].size(), 65u);
  EXPECT_EQ(Received()[2], SimBoard::MakeReport(0x81));

  EXPECT_EQ(Send(manager, 0x82), 64u);
  EXPECT_EQ(board->ReceivedSubCommands(), std::vector<uint8_t>({0x82}));
  // Only the next write fails, and SendData reports it as 0 bytes.
  board->FailNextWrites(1);
  EXPECT_EQ(Send(manager, 0x82), 0u);
}

TEST_F(McuManagerTest, WithoutIdsItDoesNotLookAndWritesNowhere) {
  McuManager::Options options = Options();
  // With no ids the manager has nothing to match, so Start fails even though the board is already
  // on the bus.
  options.ids.reset();
  McuManager manager(options);
  Listen(manager);
  bus->Plug(board, SimBoard::Info());
  EXPECT_FALSE(manager.Start());
  EXPECT_EQ(Send(manager, 0x87), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(board->ReceivedReports().empty());
}

TEST_F(McuManagerTest, NeverOpensAnotherDevice) {
  auto stranger = std::make_shared<SimBoard>();
  auto info = SimBoard::Info();
  // Same vendor id but a different product id, so only the product id keeps the manager away from
  // it.
  info.productId = 0x0B02;
  const std::string path = bus->Plug(stranger, info);
  McuManager manager(Options());
  Listen(manager);
  ASSERT_TRUE(manager.Start());
  // Once the board is found, the stranger has been passed over for good.
  bus->Plug(board, SimBoard::Info());
  ASSERT_TRUE(WaitUntil([&] { return found == 1; }, 10s));
  stranger->PressStart();
  EXPECT_EQ(Send(manager, 0x87), 64u);
  // No handle is open on the stranger's path, so the manager never opened it; its press reaches
  // nobody.
  EXPECT_EQ(bus->OpenHandles(path), 0);
  EXPECT_TRUE(stranger->ReceivedReports().empty());
  EXPECT_EQ(board->ReceivedSubCommands(), std::vector<uint8_t>({0x87}));
}

TEST_F(McuManagerTest, ARePluggedBoardIsFoundAgainThroughTheHotplugNotices) {
  // No rescan within the test: only an arrival notice can find the board.
  McuManager manager(Options(std::chrono::hours(1)));
  Listen(manager);
  // The notifier's callbacks forward to the manager; the ids must be positive and are removed at
  // the end, because the lambdas hold the manager by reference.
  const int added = AttachNotifier::AddDeviceInsertCallBack(
      [&manager](const std::string& device) { manager.OnAnyHidDevAdd(device); });
  const int removed = AttachNotifier::AddDeviceRemoveCallBack(
      [&manager](const std::string& device) { manager.OnAnyHidDevRemove(device); });
  ASSERT_GT(added, 0);
  ASSERT_GT(removed, 0);
  ASSERT_TRUE(manager.Start());

  const std::string first = bus->Plug(board, SimBoard::Info());
  ASSERT_TRUE(WaitUntil([&] { return found == 1; }, 10s));
  // The test waits for the type to return to unknown before plugging again, so the second find
  // counts as found == 2.
  bus->Unplug(first);
  ASSERT_TRUE(WaitUntil([&] { return manager.GetMachineType() == McuManager::MachineUnknown; },
                        10s));
  bus->Plug(board, SimBoard::Info());
  ASSERT_TRUE(WaitUntil([&] { return found == 2; }, 10s));
  EXPECT_EQ(Send(manager, 0x87), 64u);

  AttachNotifier::RemoveCallBack(added);
  AttachNotifier::RemoveCallBack(removed);
}

TEST_F(McuManagerTest, NoCallbackRunsAfterStopAndACallbackMayEndItsManager) {
  auto manager = std::make_unique<McuManager>(Options());
  // stopped is set only after Stop returns, so any callback that sees it counts as late.
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  manager->SetOnRecvDataCallback([&](const char*, unsigned) {
    if (stopped) ++late;
  });
  ASSERT_TRUE(manager->Start());
  bus->Plug(board, SimBoard::Info());
  ASSERT_TRUE(WaitUntil([&] { return manager->GetMachineType() != McuManager::MachineUnknown; },
                        10s));
  // The presses race with Stop, so Stop must keep callbacks from running once it has returned.
  std::thread presser([&] {
    for (int i = 0; i < 200; ++i) board->PressStart();
  });
  manager->Stop();
  stopped = true;
  presser.join();
  EXPECT_EQ(late, 0);

  // A receiver that ends its own manager (its last owner) does not hang.
  auto owned = std::make_shared<std::unique_ptr<McuManager>>(std::make_unique<McuManager>(Options()));
  std::atomic<bool> ended{false};
  (*owned)->SetOnRecvDataCallback([owned, &ended](const char*, unsigned) {
    // The lambda's own shared_ptr keeps the holder alive across the reset, which destroys the
    // manager from inside its own callback; the check stops later reports from resetting again.
    if (*owned) {
      owned->reset();
      ended = true;
    }
  });
  ASSERT_TRUE((*owned)->Start());
  // PressStart runs on every poll, so presses keep coming until one reaches the second manager's
  // callback.
  ASSERT_TRUE(WaitUntil([&] { return board->PressStart() && ended; }, 10s));
}

TEST(McuManagerDefaults, ASimulatedRunLooksForTheSimulatedBoardUnlessIdsAreConfigured) {
  // DefaultOptions reads TAVIX_PLATFORM from the environment, which is process-wide, so it is
  // unset before the test ends.
  setenv("TAVIX_PLATFORM", "sim", 1);
  const auto simulated = McuManager::DefaultOptions(std::nullopt);
  ASSERT_TRUE(simulated.ids);
  EXPECT_EQ(simulated.ids->vendorId, SimBoard::kVendorId);
  const auto configured = McuManager::DefaultOptions(McuBoardIds{0x1234, 0x5678});
  EXPECT_EQ(configured.ids->productId, 0x5678);
  unsetenv("TAVIX_PLATFORM");
  // Without the sim platform and without configured ids, no ids are chosen.
  EXPECT_FALSE(McuManager::DefaultOptions(std::nullopt).ids);
}

}  // namespace
