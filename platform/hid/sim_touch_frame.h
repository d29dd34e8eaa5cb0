// The simulated touch frame: in application mode it tells its model and
// switches to DFU mode when asked; in DFU mode it tells its descriptor, takes
// an image block by block, checks it and, on RESET, comes back in
// application mode with the image's version and model. A switch of mode
// re-enumerates it, as the real frame does: it leaves the bus and plugs in
// again with its other ids.
//
// Faults (for the tools' tests): "never-dfu" ignores the switch to DFU mode;
// "stuck-dfu" ignores RESET; "wrong-ack:<k>" acknowledges block k with
// another index; "no-ack:<k>" does not acknowledge block k; "reject-end"
// refuses every image; "short-write:<k>" reports a short write of block k
// (and still acknowledges it); "open-fails" cannot be opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/sim_hid_bus.h"
#include "tavix_platform_hid_export.h"

namespace platform::hid {

constexpr uint16_t kSimFrameVendorId = 0x28E1;
constexpr uint16_t kSimFrameApplicationProductId = 0x0A00;
constexpr uint16_t kSimFrameApplicationUsage = 0xA1;
constexpr uint16_t kSimFrameDfuProductId = 0xDF11;
constexpr uint16_t kSimFrameDfuUsage = 0xDF;
constexpr uint16_t kSimFrameDfuRelease = 0x0102;

struct SimFrameState {
  uint16_t vendorId = kSimFrameVendorId;
  uint16_t productId = kSimFrameApplicationProductId;
  uint16_t usage = kSimFrameApplicationUsage;
  uint16_t release = 0x6534;
  // The model reply's text: the model, "+", further text ("+000" is added to
  // a model without one).
  std::string model = "KV_Q7T_86_A";
  std::string fault;
  // How long the frame takes over each block of an image (0: no time), for
  // transfers that last as a real one does.
  uint32_t blockMicroseconds = 0;
  // The application-mode release while in DFU mode (what RESET returns to
  // when no image was taken).
  uint16_t applicationRelease = 0x6534;

  bool InDfuMode() const { return productId == kSimFrameDfuProductId; }
};

class TAVIX_PLATFORM_HID_EXPORT SimTouchFrame : public SimHidDevice,
                                                public std::enable_shared_from_this<SimTouchFrame> {
 public:
  // Makes a frame and plugs it into the bus.
  static std::shared_ptr<SimTouchFrame> Plug(SimHidBus& bus, const SimFrameState& state);

  int OnWrite(const Report& report) override;
  bool OnOpen(std::string* error) override;

  SimFrameState State() const;
  // Every report the host wrote, in order.
  std::vector<Report> Written() const;
  // The last image it took (END acknowledged), empty when none.
  std::vector<uint8_t> AcceptedImage() const;

  // Called (on the host's writing thread) after the mode, release or model
  // changed, and after an image was taken.
  void SetStateListener(std::function<void(const SimFrameState&, const std::vector<uint8_t>& image)> listener);

 private:
  SimTouchFrame(SimHidBus& bus, const SimFrameState& state);

  Report ApplicationWrite(const Report& report, bool* switchToDfu);
  Report DfuWrite(const Report& report, int* taken, bool* reset);
  void Replug();
  int FaultBlock(const std::string& name) const;
  HidDeviceInfo Info() const;

  SimHidBus& bus_;
  mutable std::mutex mutex_;
  SimFrameState state_;
  std::string path_;
  std::vector<Report> written_;
  uint32_t expectedBlocks_ = 0;
  std::vector<uint8_t> received_;
  std::vector<bool> blockSeen_;
  std::vector<uint8_t> accepted_;
  std::function<void(const SimFrameState&, const std::vector<uint8_t>&)> listener_;
};

// A device of the bus that is not a touch frame: it takes every report and
// never answers.
class TAVIX_PLATFORM_HID_EXPORT SimPlainDevice : public SimHidDevice {
 public:
  int OnWrite(const Report& report) override { return static_cast<int>(report.size()); }
};

// Plugs the devices an INI file describes into the bus, a section each:
// VendorId, ProductId, Usage, Release (0x hex), Model (a touch frame when
// given), Fault and BlockMicroseconds. A frame writes its state back to its section and its
// last image to "<file>.image.bin".
TAVIX_PLATFORM_HID_EXPORT void PlugDevicesFromFile(SimHidBus& bus, const std::string& file);

}  // namespace platform::hid
