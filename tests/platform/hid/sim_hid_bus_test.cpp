// The simulated HID bus and its simulated board, as HID users see them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/hid/sim_board.h"
#include "platform/hid/sim_hid_bus.h"

namespace platform::hid {
namespace {

using namespace std::chrono_literals;

// A device that keeps what the host wrote and answers nothing.
class RecordingDevice : public SimHidDevice {
 public:
  // Returns the full length, as a device that took every byte would.
  int OnWrite(const Report& report) override {
    std::lock_guard<std::mutex> lock(mutex);
    written.push_back(report);
    return static_cast<int>(report.size());
  }
  std::mutex mutex;
  std::vector<Report> written;
};

// usagePage, usage and releaseNumber are given fixed values so the enumeration test can check that
// they are carried through.
HidDeviceInfo Ids(uint16_t vendor, uint16_t product) {
  HidDeviceInfo info;
  info.vendorId = vendor;
  info.productId = product;
  info.usagePage = 0xFF00;
  info.usage = 0xA1;
  info.releaseNumber = 0x0213;
  return info;
}

// A return of 0 (timeout) or -1 (failure) both give an empty report, so callers cannot tell the
// two apart.
Report ReadOne(HidDevice& device, int timeoutMs) {
  uint8_t buffer[256];
  const int got = device.Read(buffer, sizeof buffer, timeoutMs);
  return got > 0 ? Report(buffer, buffer + got) : Report();
}

TEST(SimHidBus, EnumeratesByIdsWithZeroMatchingAny) {
  SimHidBus bus;
  const std::string a = bus.Plug(std::make_shared<RecordingDevice>(), Ids(0x1111, 0x0001));
  const std::string b = bus.Plug(std::make_shared<RecordingDevice>(), Ids(0x1111, 0x0002));
  bus.Plug(std::make_shared<RecordingDevice>(), Ids(0x2222, 0x0001));

  // A zero id matches any: (0, 0) lists all three devices, and (0x1111, 0) lists both devices of
  // that vendor.
  EXPECT_EQ(bus.Enumerate(0, 0).size(), 3u);
  const auto vendor = bus.Enumerate(0x1111, 0);
  ASSERT_EQ(vendor.size(), 2u);
  // Devices are listed in the order they were plugged, a before b.
  EXPECT_EQ(vendor[0].path, a);
  EXPECT_EQ(vendor[1].path, b);
  const auto exact = bus.Enumerate(0x1111, 0x0002);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].usagePage, 0xFF00);
  EXPECT_EQ(exact[0].usage, 0xA1);
  EXPECT_EQ(exact[0].releaseNumber, 0x0213);
  EXPECT_TRUE(bus.Enumerate(0x3333, 0).empty());
}

TEST(SimHidBus, WritesReachTheDeviceAndInputReachesEveryOpenHandle) {
  SimHidBus bus;
  auto device = std::make_shared<RecordingDevice>();
  const std::string path = bus.Plug(device, Ids(0x1111, 1));
  // Nobody has the device open: this report is lost, as on hidraw.
  EXPECT_TRUE(device->SendInput({9, 9}));

  std::string error;
  auto first = bus.Open(path, &error);
  auto second = bus.Open(path, &error);
  ASSERT_TRUE(first && second) << error;
  // Each Open makes a separate handle, and OpenHandles counts them.
  EXPECT_EQ(bus.OpenHandles(path), 2);

  const uint8_t out[3] = {0xFB, 0x2B, 0x87};
  EXPECT_EQ(first->Write(out, sizeof out), 3);
  ASSERT_EQ(device->written.size(), 1u);
  EXPECT_EQ(device->written[0], Report({0xFB, 0x2B, 0x87}));

  EXPECT_TRUE(device->SendInput({1, 2, 3}));
  // Input is copied to every open handle, so both read the same report.
  EXPECT_EQ(ReadOne(*first, 1000), Report({1, 2, 3}));
  EXPECT_EQ(ReadOne(*second, 1000), Report({1, 2, 3}));
  // Nothing more waits: a timed read gives 0.
  uint8_t buffer[8];
  // A timed read with nothing waiting gives 0, which is distinct from the -1 of a failure.
  EXPECT_EQ(first->Read(buffer, sizeof buffer, 20), 0);

  first.reset();
  // Destroying a handle closes it, which drops the count.
  EXPECT_EQ(bus.OpenHandles(path), 1);
}

TEST(SimHidBus, ALongReportIsCutToTheReadersBuffer) {
  SimHidBus bus;
  auto device = std::make_shared<RecordingDevice>();
  auto handle = bus.Open(bus.Plug(device, Ids(1, 1)), nullptr);
  ASSERT_TRUE(handle);
  device->SendInput(Report(100, 7));
  uint8_t buffer[64];
  // A 100-byte report read into a 64-byte buffer gives 64 bytes; the rest is dropped.
  EXPECT_EQ(handle->Read(buffer, sizeof buffer, 1000), 64);
}

TEST(SimHidBus, NonBlockingReadNowReturnsAtOnce) {
  SimHidBus bus;
  auto device = std::make_shared<RecordingDevice>();
  auto handle = bus.Open(bus.Plug(device, Ids(1, 1)), nullptr);
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->SetNonBlocking(true), 0);
  uint8_t buffer[8];
  // In non-blocking mode ReadNow gives 0 when nothing waits and the byte count once a report is
  // queued.
  EXPECT_EQ(handle->ReadNow(buffer, sizeof buffer), 0);
  device->SendInput({5});
  EXPECT_EQ(handle->ReadNow(buffer, sizeof buffer), 1);
}

TEST(SimHidBus, AnUnplugFailsOpenHandlesAndWakesAWaitingRead) {
  SimHidBus bus;
  auto device = std::make_shared<RecordingDevice>();
  const std::string path = bus.Plug(device, Ids(1, 1));
  auto handle = bus.Open(path, nullptr);
  ASSERT_TRUE(handle);

  std::atomic<int> readResult{1};
  std::thread reader([&] {
    uint8_t buffer[8];
    // A timeout of -1 waits without limit, so only the unplug can end this read.
    readResult = handle->Read(buffer, sizeof buffer, -1);
  });
  // The first Unplug of a path gives true; the second one below gives false because the path is
  // gone.
  EXPECT_TRUE(bus.Unplug(path));
  reader.join();
  EXPECT_EQ(readResult, -1);
  const uint8_t out[1] = {0};
  EXPECT_EQ(handle->Write(out, 1), -1);
  EXPECT_FALSE(handle->Error().empty());
  // Once unplugged, the device can no longer send, and its path can no longer be opened.
  EXPECT_FALSE(device->SendInput({1}));
  EXPECT_FALSE(bus.Unplug(path));

  std::string error;
  EXPECT_EQ(bus.Open(path, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(SimHidBus, HotplugWatchHearsArrivalsAndRemovalsUntilItEnds) {
  SimHidBus bus;
  std::mutex mutex;
  std::vector<std::pair<HotplugEvent, std::string>> heard;
  auto watch = bus.WatchHotplug([&](HotplugEvent event, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.emplace_back(event, path);
  });
  ASSERT_TRUE(watch);
  const std::string path = bus.Plug(std::make_shared<RecordingDevice>(), Ids(1, 1));
  bus.Unplug(path);
  // Ending the watch stops the notices, so the plug after it is not heard and exactly two events
  // remain.
  watch.reset();
  bus.Plug(std::make_shared<RecordingDevice>(), Ids(1, 1));

  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(HotplugEvent::Arrived, path));
  // The events come in the order they happened, and both name the path Plug returned.
  EXPECT_EQ(heard[1], std::make_pair(HotplugEvent::Removed, path));
}

// The simulated board, driven through the bus as its host drives it.
class SimBoardTest : public ::testing::Test {
 protected:
  // Each test plugs a fresh board and opens one handle to it.
  void SetUp() override {
    board = std::make_shared<SimBoard>();
    path = bus.Plug(board, SimBoard::Info());
    handle = bus.Open(path, nullptr);
    ASSERT_TRUE(handle);
  }

  // Gives Write's result: 64 when the board took the full report, -1 when the write failed.
  int Send(uint8_t sub) {
    const Report report = SimBoard::MakeReport(sub);
    return handle->Write(report.data(), report.size());
  }

  SimHidBus bus;
  std::shared_ptr<SimBoard> board;
  std::string path;
  std::unique_ptr<HidDevice> handle;
};

TEST_F(SimBoardTest, IsFoundByItsIds) {
  const auto found = bus.Enumerate(SimBoard::kVendorId, SimBoard::kProductId);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, path);
}

struct Exchange {
  uint8_t request;
  uint8_t reply;
  std::string text;
};

TEST_F(SimBoardTest, AnswersEachInformationRequestWithItsText) {
  SimBoard::Texts texts;
  texts.sn = "SN-42";
  texts.devType = "TYPE";
  texts.androidVersion = "13";
  // The MCU version holds a NUL byte, and the length in byte 3 counts it, so texts are sent by
  // their length and not up to a terminator.
  texts.mcuVersion = std::string("V1\0x", 4);
  texts.productType = "PRODUCT";
  board->SetTexts(texts);
  // Each request's reply code is one more than the request code.
  const Exchange table[] = {{0x01, 0x02, texts.sn},
                            {0x03, 0x04, texts.devType},
                            {0x05, 0x06, texts.androidVersion},
                            {0x07, 0x08, texts.mcuVersion},
                            {0x13, 0x14, texts.productType}};
  for (const Exchange& exchange : table) {
    ASSERT_EQ(Send(exchange.request), 64);
    const Report reply = ReadOne(*handle, 1000);
    ASSERT_EQ(reply.size(), 64u) << std::hex << int(exchange.request);
    EXPECT_EQ(reply[0], 0xFB);
    EXPECT_EQ(reply[1], 0x2B);
    EXPECT_EQ(reply[2], exchange.reply);
    // Byte 3 holds the text length, and the text starts at byte 5.
    ASSERT_EQ(reply[3], exchange.text.size());
    EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 5 + reply[3]), exchange.text);
  }
}

TEST_F(SimBoardTest, AcknowledgesStateReportsAndHeartbeatsButNotOtherReports) {
  // Every sub-command from 0x82 to 0x88 is answered with 0x87.
  for (uint8_t sub : {0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}) {
    ASSERT_EQ(Send(sub), 64);
    const Report reply = ReadOne(*handle, 1000);
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(reply[2], 0x87);
  }
  Send(0x99);
  Report notPlus = SimBoard::MakeReport(0x01);
  // The second byte becomes '*' instead of the 0x2B ('+') that MakeReport puts there.
  notPlus[1] = '*';
  handle->Write(notPlus.data(), notPlus.size());
  // Neither 0x99 nor the report without '+' gets a reply within 50ms, yet both are listed below,
  // so the board records every sub-command it gets, answered or not.
  EXPECT_TRUE(ReadOne(*handle, 50).empty());
  EXPECT_EQ(board->ReceivedSubCommands(),
            std::vector<uint8_t>({0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x99, 0x01}));
}

TEST_F(SimBoardTest, PressesAndRawReportsReachTheHost) {
  EXPECT_TRUE(board->PressStart());
  EXPECT_TRUE(board->PressStop());
  EXPECT_TRUE(board->SendRaw(Report(65, 0x2B)));
  EXPECT_EQ(ReadOne(*handle, 1000), SimBoard::MakeReport(0x81));
  EXPECT_EQ(ReadOne(*handle, 1000), SimBoard::MakeReport(0x80));
  // The 65-byte raw report arrives whole because ReadOne's buffer holds 256 bytes.
  EXPECT_EQ(ReadOne(*handle, 1000).size(), 65u);
  bus.Unplug(path);
  // After the unplug, PressStart gives false because there is no bus to send on.
  EXPECT_FALSE(board->PressStart());
}

TEST_F(SimBoardTest, FailsTheNextWritesThenTakesThemAgain) {
  board->FailNextWrites(2);
  // Failed writes give -1 and are not recorded; only the third one reaches the board.
  EXPECT_EQ(Send(0x87), -1);
  EXPECT_EQ(Send(0x87), -1);
  EXPECT_EQ(Send(0x87), 64);
  EXPECT_EQ(board->ReceivedSubCommands(), std::vector<uint8_t>({0x87}));
}

TEST_F(SimBoardTest, AStalledWriteWaitsForItsRelease) {
  // The next write blocks inside the board until ReleaseStall is called.
  board->StallNextWrite();
  std::atomic<int> result{0};
  std::thread writer([&] { result = Send(0x82); });
  // Waiting until the write has stalled makes the checks below meaningful: the writer is blocked,
  // so result is still 0 and nothing has been received.
  ASSERT_TRUE(board->WaitUntilStalled(10s));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(board->ReceivedSubCommands().empty());
  board->ReleaseStall();
  writer.join();
  EXPECT_EQ(result, 64);
  EXPECT_EQ(board->ReceivedSubCommands(), std::vector<uint8_t>({0x82}));
}

}  // namespace
}  // namespace platform::hid
