/*
 * Checks the simulated HID bus when it is filled from an INI file. Each section becomes one
 * plugged device whose ids come from its own keys or from frame defaults, and a Fault key makes
 * opening that device fail. The second test drives a frame into DFU mode with a report, then reads
 * the file back. The switch must be recorded there, so a fresh bus plugged from the same file
 * starts in DFU mode, and a RESET report brings back the earlier ids and writes them to the file
 * again.
 */
#include "platform/hid/sim_touch_frame.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ini/profile.h"
#include "tests/support/child_process.h"

namespace {

using namespace platform::hid;

// Reads a key of the [Frame] section straight from the file, with a marker default so a missing
// key cannot pass for an empty value.
std::string Value(const std::string& file, const char* key) {
  return platform::ini::GetString(file, "Frame", key, "<absent>", 64);
}

TEST(SimDevicesFromFile, PlugsEachSectionWithItsIdsAndFault) {
  testsupport::TempFolder folder;
  const std::string file = folder.path() + "/hid.ini";
  std::ofstream(file) << "[Frame]\nVendorId=0x28E1\nProductId=0x0A00\nUsage=0xA2\nRelease=0x6534\n"
                         "Model=KV_Q7T_70_A\n\n[Mouse]\nVendorId=0x1FF7\nProductId=0x0101\nUsage=0x01\n"
                         "Release=0x0100\n\n[Locked]\nModel=KV_Q7T_75_A\nFault=open-fails\n";
  SimHidBus bus;
  PlugDevicesFromFile(bus, file);
  // With these arguments Enumerate returns all three devices, in the order of the file's sections:
  // Frame, Mouse, then Locked.
  const auto devices = bus.Enumerate(0, 0);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].vendorId, 0x28E1);
  EXPECT_EQ(devices[0].productId, 0x0A00);
  EXPECT_EQ(devices[0].usage, 0xA2);
  EXPECT_EQ(devices[0].releaseNumber, 0x6534);
  EXPECT_EQ(devices[1].vendorId, 0x1FF7);
  EXPECT_EQ(devices[1].usage, 0x01);
  EXPECT_EQ(devices[1].releaseNumber, 0x0100);
  EXPECT_EQ(devices[2].vendorId, 0x28E1);  // defaults of a frame
  EXPECT_EQ(devices[2].usage, 0xA1);
  // The Fault value makes Open return null and put a message containing "refuses" into the error
  // string.
  std::string error;
  EXPECT_EQ(bus.Open(devices[2].path, &error), nullptr);
  EXPECT_NE(error.find("refuses"), std::string::npos);
  // The plain device takes reports and never answers.
  auto plain = bus.Open(devices[1].path, nullptr);
  ASSERT_NE(plain, nullptr);
  // A full 64-byte report: Write returns the byte count it took, and Read with a zero timeout
  // returns 0 because nothing is queued.
  const uint8_t report[64] = {1, 0x55, 0xC1, 0xFF};
  EXPECT_EQ(plain->Write(report, sizeof report), 64);
  uint8_t reply[64];
  EXPECT_EQ(plain->Read(reply, sizeof reply, 0), 0);
}

TEST(SimDevicesFromFile, TheFrameWritesItsModeBackAndComesBackInIt) {
  testsupport::TempFolder folder;
  const std::string file = folder.path() + "/hid.ini";
  // Only Release and Model are given, so the other ids come from frame defaults, which is why
  // ProductId reads 0x0A00 after RESET.
  std::ofstream(file) << "[Frame]\nRelease=0x6534\nModel=KV_Q7T_70_A\n";
  {
    // The bus lives in its own scope, so it is gone before the file is read back below.
    SimHidBus bus;
    PlugDevicesFromFile(bus, file);
    auto device = bus.Open(bus.Enumerate(0, 0).at(0).path, nullptr);
    // The reply echoes the first byte 0xA1, then carries the model with a suffix as a
    // NUL-terminated string.
    const uint8_t query[64] = {0xA1, 0x55, 0xC1, 0xFF};
    ASSERT_EQ(device->Write(query, sizeof query), 64);
    uint8_t reply[64] = {};
    ASSERT_EQ(device->Read(reply, sizeof reply, 1000), 64);
    EXPECT_EQ(reply[0], 0xA1);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply + 1), "KV_Q7T_70_A+000");
    // The same report with 0xDF in its third byte switches the frame to DFU mode, and the next
    // Enumerate already shows the new product id, usage and release.
    const uint8_t toDfu[64] = {0xA1, 0x55, 0xDF, 0xFF};
    ASSERT_EQ(device->Write(toDfu, sizeof toDfu), 64);
    const auto now = bus.Enumerate(0, 0);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].productId, 0xDF11);
    EXPECT_EQ(now[0].usage, 0xDF);
    EXPECT_EQ(now[0].releaseNumber, 0x0102);
  }
  // The file now holds the DFU product id and keeps the earlier release under a separate key, from
  // which RESET restores it.
  EXPECT_EQ(Value(file, "ProductId"), "0xDF11");
  EXPECT_EQ(Value(file, "ApplicationRelease"), "0x6534");
  // A later run finds it still in DFU mode; RESET brings back its release.
  SimHidBus bus;
  PlugDevicesFromFile(bus, file);
  auto device = bus.Open(bus.Enumerate(0, 0).at(0).path, nullptr);
  // 65 bytes: a leading 0 byte, then the letters RESET and two dots, with the rest zero; the write
  // returns all 65.
  uint8_t reset[65] = {0, 'R', 'E', 'S', 'E', 'T', '.', '.'};
  ASSERT_EQ(device->Write(reset, sizeof reset), 65);
  const auto back = bus.Enumerate(0, 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].productId, 0x0A00);
  EXPECT_EQ(back[0].releaseNumber, 0x6534);
  // RESET also rewrites the file, so Release holds the restored value again.
  EXPECT_EQ(Value(file, "ProductId"), "0x0A00");
  EXPECT_EQ(Value(file, "Release"), "0x6534");
}

}  // namespace
