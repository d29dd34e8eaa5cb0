// The hidapi back end on a machine without the board (as CI has it).
#include <gtest/gtest.h>

#include "platform/hid/linux_hidapi_bus.h"
#include "platform/hid/sim_board.h"

namespace platform::hid {
namespace {

TEST(HidapiBus, FindsNoBoardAndFailsToOpenAMissingDevice) {
  auto bus = CreateHidapiBus();
  EXPECT_TRUE(bus->Enumerate(SimBoard::kVendorId, SimBoard::kProductId).empty());
  // Whatever else is attached, enumeration gives usable entries.
  for (const auto& info : bus->Enumerate(0, 0)) EXPECT_FALSE(info.path.empty());

  std::string error;
  EXPECT_EQ(bus->Open("/dev/hidraw-that-does-not-exist", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(HidapiBus, AHotplugWatchStartsWithoutUdevdAndEndsAtOnce) {
  auto bus = CreateHidapiBus();
  auto watch = bus->WatchHotplug([](HotplugEvent, const std::string&) {});
  EXPECT_NE(watch, nullptr);
  watch.reset();  // joins the watch's thread, which waits on the monitor
}

TEST(HidBusChoice, TheDefaultBusCanBeReplacedByATestsBus) {
  auto mine = std::make_shared<SimHidBus>();
  SetHidBus(mine);
  EXPECT_EQ(GetHidBus(), mine);
  SetHidBus(nullptr);
  EXPECT_NE(GetHidBus(), mine);
}

}  // namespace
}  // namespace platform::hid
