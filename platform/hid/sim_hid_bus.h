// The simulated HID bus: simulated devices plug in and out, hosts enumerate,
// open, write and read as on the real bus.
//
// Each open handle of a device gets every input report the device sends while
// the handle is open (as hidraw does); a report sent while no handle is open
// is lost. After an unplug, the device's handles fail their reads and writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid_bus.h"
#include "tavix_platform_hid_export.h"

namespace platform::hid {

using Report = std::vector<uint8_t>;

// A simulated device. It answers the host's writes in OnWrite and sends input
// reports with SendInput, from any thread.
class TAVIX_PLATFORM_HID_EXPORT SimHidDevice {
 public:
  virtual ~SimHidDevice();

  // A report the host wrote, on the host's writing thread. Returns the bytes
  // taken (the host's Write() result) or -1 to fail the write. It may block
  // (a stalled transfer) and may call SendInput.
  virtual int OnWrite(const Report& report) = 0;

  // The host opens the device: false (with the reason) refuses it.
  virtual bool OnOpen(std::string* error);

  // Sends an input report to the host; false while nothing carries it (not
  // plugged in).
  bool SendInput(const Report& report);

  // Where SendInput goes: set by whatever the device is plugged into (a
  // SimHidBus, a socket), cleared with null when it is unplugged.
  void ConnectInput(std::function<bool(const Report&)> sink);
  bool InputConnected() const;

 private:
  mutable std::mutex sinkMutex_;
  std::function<bool(const Report&)> sink_;
};

class TAVIX_PLATFORM_HID_EXPORT SimHidBus : public HidBus {
 public:
  SimHidBus();
  ~SimHidBus() override;

  // Plugs a device in (info.path is chosen by the bus) and tells the hot-plug
  // watchers; returns its path.
  std::string Plug(std::shared_ptr<SimHidDevice> device, HidDeviceInfo info);
  // Unplugs it, tells the watchers; false when nothing is plugged there.
  bool Unplug(const std::string& path);

  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, std::string* error) override;
  std::unique_ptr<HotplugWatch> WatchHotplug(HotplugCallback callback) override;

  // Handles open on the device at that path now (tests).
  int OpenHandles(const std::string& path);

  struct Shared;  // state the handles and watches keep alive

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::hid
