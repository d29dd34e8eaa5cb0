// HID devices: listing them, opening one by its path, writing output reports,
// reading input reports with a time-out, and hearing arrivals and removals.
//
// One layer serves every HID user of the suite (the board's microcontroller,
// the touch frame). GetHidBus() gives the hidapi (hidraw) back end, or the
// simulated bus when TAVIX_PLATFORM=sim; a test may install its own bus with
// SetHidBus(), typically a SimHidBus with simulated devices plugged in.
//
// Reports are as hidapi passes them: the first byte of a written report is
// the report id (0 for a device without numbered reports), and a read report
// starts with its report id when the device numbers its reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavix_platform_hid_export.h"

namespace platform::hid {

struct HidDeviceInfo {
  std::string path;  // what Open() takes; unique while the device is present
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t releaseNumber = 0;  // BCD, as the device reports it
  uint16_t usagePage = 0;      // of the top-level collection
  uint16_t usage = 0;
  int interfaceNumber = -1;
};

// One open device. Closed when destroyed.
//
// Calls on one device are made one at a time, except that one thread may wait
// in Read() while another calls Write(). Error() describes the last failed
// call of the calling thread's kind (read or other).
class TAVIX_PLATFORM_HID_EXPORT HidDevice {
 public:
  virtual ~HidDevice();

  // Writes one output report; the bytes written, or -1.
  virtual int Write(const uint8_t* data, std::size_t length) = 0;

  // Reads one input report into data (at most length bytes): the bytes read,
  // 0 when none came within timeoutMs (-1 waits without limit), -1 on an
  // error (the device is gone). A report longer than length is cut.
  virtual int Read(uint8_t* data, std::size_t length, int timeoutMs) = 0;

  // Non-blocking mode: ReadNow() returns 0 at once when no report waits.
  virtual int SetNonBlocking(bool nonBlocking) = 0;
  // Read() with the wait of the mode: none when non-blocking, else without
  // limit.
  virtual int ReadNow(uint8_t* data, std::size_t length) = 0;

  virtual std::string Error() = 0;
};

enum class HotplugEvent { Arrived, Removed };

// Called on the bus's own thread (the hidapi bus) or on the thread that plugs
// or unplugs a simulated device; the path is the device's Open() path.
using HotplugCallback = std::function<void(HotplugEvent event, const std::string& path)>;

// Arrival and removal notices flow while this lives. After its destructor
// returns, the callback is not running and will not be called; it must not
// be destroyed from inside its own callback.
class TAVIX_PLATFORM_HID_EXPORT HotplugWatch {
 public:
  virtual ~HotplugWatch();
};

class TAVIX_PLATFORM_HID_EXPORT HidBus {
 public:
  virtual ~HidBus();

  // The devices present now, in a stable order; 0 for an id matches any.
  virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) = 0;

  // Opens the device with that path; null (and *error set, when given) on
  // failure.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, std::string* error) = 0;

  // Null when this bus cannot watch (then callers rescan on their own).
  virtual std::unique_ptr<HotplugWatch> WatchHotplug(HotplugCallback callback) = 0;
};

TAVIX_PLATFORM_HID_EXPORT std::shared_ptr<HidBus> GetHidBus();
// Replaces the process's bus (null: back to the default choice). Users that
// already hold the former bus keep it.
TAVIX_PLATFORM_HID_EXPORT void SetHidBus(std::shared_ptr<HidBus> bus);

}  // namespace platform::hid
