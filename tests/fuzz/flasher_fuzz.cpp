// What the touch frame and the image files give the flasher: the frame's
// replies through a whole check or update run, and firmware image files.
// Any replies end the run with one of its results, and any file is either
// refused or loaded and written to a frame exactly.
//
// Input: a first byte choosing what is fuzzed.
// - Even: the replies. Then the frame's vendor and usage (an index each into
//   the flasher's lists) and the low byte of its release (0x65xx); bit 0 of
//   the first byte asks for an update instead of a check. The rest is the
//   frame's replies in turn, each a length byte and that many bytes (a
//   length of 0 is a reply that does not come).
// - Odd: the rest is an image file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/FramePackets.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "tests/QuietFlasher/flasher_test_support.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

using platform::hid::HidDeviceInfo;
using quietflasher::Packet;

// A frame whose replies come from the input, in application mode until it is
// sent to DFU mode and back on a reset, on a bus of its own.
class ScriptedFrame : public platform::hid::HidBus {
 public:
  ScriptedFrame(HidDeviceInfo application, std::deque<Packet> replies)
      : application_(std::move(application)), replies_(std::move(replies)) {}

  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override {
    if (!inDfu_) return {application_};
    HidDeviceInfo dfu = application_;
    dfu.path = "frame-dfu";
    dfu.productId = quietflasher::kDfuProductId;
    dfu.usage = 0xDF;
    return {dfu};
  }

  std::unique_ptr<platform::hid::HidDevice> Open(const std::string&, std::string*) override {
    return std::make_unique<Device>(*this);
  }

  std::unique_ptr<platform::hid::HotplugWatch> WatchHotplug(platform::hid::HotplugCallback) override {
    return nullptr;
  }

 private:
  class Device : public platform::hid::HidDevice {
   public:
    explicit Device(ScriptedFrame& frame) : frame_(frame) {}
    int Write(const uint8_t* data, std::size_t length) override {
      const Packet packet(data, data + length);
      if (length > 2 && data[1] == 0x55 && data[2] == 0xDF) frame_.inDfu_ = true;  // to DFU
      if (packet == quietflasher::ResetPacket()) frame_.inDfu_ = false;
      return static_cast<int>(length);
    }
    int Read(uint8_t* data, std::size_t length, int) override { return ReadNow(data, length); }
    int SetNonBlocking(bool) override { return 0; }
    int ReadNow(uint8_t* data, std::size_t length) override {
      if (frame_.replies_.empty()) return 0;
      const Packet reply = std::move(frame_.replies_.front());
      frame_.replies_.pop_front();
      const std::size_t copied = std::min(length, reply.size());
      std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(copied), data);
      return static_cast<int>(copied);
    }
    std::string Error() override { return "scripted"; }

   private:
    ScriptedFrame& frame_;
  };

  HidDeviceInfo application_;
  std::deque<Packet> replies_;
  bool inDfu_ = false;
};

void FuzzReplies(const uint8_t* data, std::size_t size) {
  if (size < 4) return;
  HidDeviceInfo frame;
  frame.path = "frame";
  frame.vendorId = quietflasher::kVendorIds[data[1] % quietflasher::kVendorIds.size()];
  frame.productId = 0x0001;
  frame.usage = quietflasher::kUsages[data[2] % quietflasher::kUsages.size()];
  frame.releaseNumber = static_cast<uint16_t>(0x6500 | data[3]);
  std::deque<Packet> replies;
  for (std::size_t at = 4; at < size;) {
    const std::size_t length = std::min<std::size_t>(data[at] % 65, size - at - 1);
    replies.emplace_back(data + at + 1, data + at + 1 + length);
    at += 1 + length;
  }
  ScriptedFrame bus(frame, std::move(replies));
  flashertest::FlasherRig rig;
  // The build's stand-in images go to this frame as they go to simulated
  // ones.
  const std::int32_t result = rig.Run({(data[0] & 2) ? "update" : "check"}, false, &bus);
  const std::int32_t known[] = {quietflasher::kResultNotSupported,   quietflasher::kResultTransferError,
                                quietflasher::kResultDfuTimeOut,     quietflasher::kResultImageError,
                                quietflasher::kResultStaysInDfu,     quietflasher::kResultVendorWithoutUsage,
                                quietflasher::kResultNotFound};
  bool isKnown = (result & 0xFFFF0000) == quietflasher::kResultFrame;
  for (std::int32_t k : known) isKnown = isKnown || result == k;
  FUZZ_CHECK(isKnown);
}

void FuzzImage(const uint8_t* data, std::size_t size) {
  static const fuzzing::ScratchFile file("image.bin");
  file.Write(std::string(reinterpret_cast<const char*>(data), size));
  const auto image = quietflasher::LoadFirmwareImage(file.path());
  const bool fits = size >= quietflasher::kDescriptorOffset + quietflasher::kDescriptorBytes &&
                    size <= quietflasher::kMaxImageBytes;
  FUZZ_CHECK(image.has_value() == fits);
  if (!image) return;
  FUZZ_CHECK(image->bytes == std::vector<uint8_t>(data, data + size));

  flashertest::FlasherRig rig;
  platform::hid::SimFrameState state;
  state.productId = quietflasher::kDfuProductId;
  state.usage = 0xDF;
  auto frame = platform::hid::SimTouchFrame::Plug(*rig.bus, state);
  auto device = rig.bus->Open(rig.bus->Enumerate(0, 0).at(0).path, nullptr);
  FUZZ_CHECK(quietflasher::SendImage(*device, image->bytes, rig.sleeper, rig.console));
  FUZZ_CHECK(frame->AcceptedImage() == image->bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quietflasher::RegisterFirmwareImages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    FuzzImage(data + 1, size - 1);
  } else {
    FuzzReplies(data, size);
  }
  return 0;
}
