#include "platform/hid/hid_bus.h"

#include <cstdlib>
#include <mutex>

#include "platform/backend/simulation.h"
#include "platform/hid/linux_hidapi_bus.h"
#include "platform/hid/sim_board_socket.h"
#include "platform/hid/sim_hid_bus.h"
#include "platform/hid/sim_touch_frame.h"

namespace platform::hid {

HidDevice::~HidDevice() = default;
HotplugWatch::~HotplugWatch() = default;
HidBus::~HidBus() = default;

namespace {

// The bus of a simulated whole-program run: empty, but for the board that
// tavix_sim_board serves at $TAVIX_SIM_BOARD, when that is set.
class ProcessSimBus : public SimHidBus {
 public:
  ProcessSimBus() {
    const char* socketPath = std::getenv("TAVIX_SIM_BOARD");
    if (socketPath != nullptr && *socketPath != '\0') {
      link_ = std::make_unique<SimBoardSocketLink>(*this, socketPath);
    }
    // The devices of $TAVIX_SIM_HID (touch frames and plain devices).
    const char* devices = std::getenv("TAVIX_SIM_HID");
    if (devices != nullptr && *devices != '\0') PlugDevicesFromFile(*this, devices);
  }
  // The link's thread plugs into this bus: it ends first.
  ~ProcessSimBus() override { link_.reset(); }

 private:
  std::unique_ptr<SimBoardSocketLink> link_;
};

std::mutex& BusMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<HidBus>& CurrentBus() {
  static std::shared_ptr<HidBus> bus;
  return bus;
}

}  // namespace

std::shared_ptr<HidBus> GetHidBus() {
  std::lock_guard<std::mutex> lock(BusMutex());
  auto& bus = CurrentBus();
  if (!bus) {
    bus = platform::SimulationRequested() ? std::shared_ptr<HidBus>(std::make_shared<ProcessSimBus>())
                                          : CreateHidapiBus();
  }
  return bus;
}

void SetHidBus(std::shared_ptr<HidBus> bus) {
  std::lock_guard<std::mutex> lock(BusMutex());
  CurrentBus() = std::move(bus);
}

}  // namespace platform::hid
