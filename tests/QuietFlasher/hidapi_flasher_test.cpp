// The flasher on the real hidapi (hidraw) bus of this machine. CI machines
// have no touch frame: the check finds none.
#include <gtest/gtest.h>

#include "QuietFlasher/TouchFrameFlasher.h"
#include "platform/hid/hid_bus.h"
#include "platform/hid/linux_hidapi_bus.h"
#include "tests/QuietFlasher/flasher_test_support.h"

namespace {

TEST(FlasherOnHidapi, CheckWithoutAFrameFindsNone) {
  auto bus = platform::hid::CreateHidapiBus();
  for (const auto& device : bus->Enumerate(0, 0)) {
    for (auto vendor : quietflasher::kVendorIds) {
      if (device.vendorId == vendor) GTEST_SKIP() << "a device of a listed vendor is present";
    }
  }
  flashertest::FlasherRig rig;
  EXPECT_EQ(rig.Run({"check", "1"}, true, bus.get()), -1);
  EXPECT_EQ(rig.Count("device not found, return: -1"), 1);
}

TEST(FlasherOnHidapi, AMissingPathFailsWithAReason) {
  auto bus = platform::hid::CreateHidapiBus();
  std::string error;
  EXPECT_EQ(bus->Open("/dev/hidraw-none-such", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
