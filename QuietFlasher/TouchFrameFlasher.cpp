/*
 * Drives one flashing run of a touch frame over HID. RunProgram repeats RunRoutine up to ten times
 * on not-supported or transfer errors, and after an update it also runs a check pass. RunRoutine
 * parses the arguments and finds and opens a frame through Detect and OpenStep. It then decides
 * from the model and release number whether to flash, switches the frame to DFU mode, reopens it,
 * sends the image block by block with SendImage and resets it. DeviceContext carries the open
 * device and what was learned about it between these steps; Close drops the device, so each reopen
 * enumerates again.
 */
#include "QuietFlasher/TouchFrameFlasher.h"

#include <algorithm>
#include <cstring>

#include "QuietFlasher/FramePackets.h"
#include "platform/hid/sim_hid_bus.h"

namespace quietflasher {

using namespace std::chrono_literals;

const std::vector<std::uint16_t> kVendorIds = {0x28E1, 0x13FF, 0x1314, 0x1870,
                                               0x595A, 0x1101, 0x2757, 0x1FF7};
const std::vector<std::uint16_t> kUsages = {0xDF, 0xA1, 0xA2, 0xA3};
const std::vector<std::string> kSupportedModels = {"DBG_Q7T_55",  "KV_Q7T_55_A", "KV_Q7T_65_A",
                                                   "KV_Q7T_70_A", "KV_Q7T_75_A", "KV_Q7T_80_A",
                                                   "KV_Q7T_86_A"};

namespace {

constexpr int kMaxRuns = 10;
constexpr int kMaxModelTries = 10;
// A frame that comes back in DFU mode after every reset is given up on.
constexpr int kMaxDfuResets = 5;

bool Listed(const std::vector<std::uint16_t>& table, std::uint16_t value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// N: decimal digits only, within an int.
std::optional<int> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

struct TouchFrameFlasher::DeviceContext {
  std::unique_ptr<platform::hid::HidDevice> device;
  std::uint16_t vendorId = 0x28E1;
  std::uint16_t productId = 0;
  std::uint16_t releaseNumber = 0;
  std::string model;
  int usage = 0;
  std::optional<FirmwareHolder> firmware;
  std::uint8_t dfuInformation[kDfuInfoBytes] = {};
  int state = 0;
  bool vendorSeen = false;
  bool usageSeen = false;
};

int ExitStatusFor(std::int32_t result) {
  // Results from kResultNotSupported to kResultStaysInDfu exit with their offset from
  // kResultFrame, so each gets its own small status.
  if (result >= kResultNotSupported && result <= kResultStaysInDfu) return result - kResultFrame;
  if (result == kResultVendorWithoutUsage) return 8;
  if (result == kResultNotFound) return 255;
  if (result == kResultBadArguments) return 254;
  // Any other result whose upper 16 bits, with the lower 16 cleared, equal kResultFrame exits with
  // 0; all remaining results exit with 1.
  if ((static_cast<std::uint32_t>(result) & 0xFFFF0000u) == static_cast<std::uint32_t>(kResultFrame)) {
    return 0;
  }
  return 1;
}

TouchFrameFlasher::TouchFrameFlasher(FlasherEnvironment environment) : env_(environment) {}

void TouchFrameFlasher::PrintArguments(const char* label, const std::vector<std::string>& argv) {
  std::string text;
  // Each argument is escaped, so control bytes in argv cannot break the ASCII line.
  for (const auto& argument : argv) text += PrintableAscii(argument) + ",";
  env_.console.Line("%s: argc=%d, argv=%s", label, static_cast<int>(argv.size()), text.c_str());
}

std::int32_t TouchFrameFlasher::RunProgram(const std::vector<std::string>& argv) {
  PrintArguments("main1", argv);
  std::int32_t result = kResultBadArguments;
  for (int run = 0; run < kMaxRuns; ++run) {
    // Only kResultNotSupported and kResultTransferError lead to another run, with a second's pause
    // between runs; any other result, success included, ends the loop.
    if (run > 0) env_.sleeper.Sleep(1000ms);
    result = RunRoutine(argv);
    if (result != kResultNotSupported && result != kResultTransferError) break;
  }
  // After an update, whatever its result, a check pass runs and its result is discarded; only the
  // update's result is returned.
  if (argv.size() >= 2 && argv[1] == "update") {
    std::vector<std::string> check = argv;
    check[1] = "check";
    RunRoutine(check);
  }
  return result;
}

std::int32_t TouchFrameFlasher::RunRoutine(const std::vector<std::string>& argv) {
  PrintArguments("main2", argv);
  const bool argumentCountOk = argv.size() == 2 || argv.size() == 3;
  const bool update = argumentCountOk && argv[1] == "update";
  const bool check = argumentCountOk && argv[1] == "check";
  // Without a third argument the count is 1; "0" parses to 0, so Detect makes no open attempt and
  // returns kResultNotFound.
  const std::optional<int> count = argv.size() == 3 ? ParseCount(argv[2]) : std::optional<int>(1);
  if (!(update || check) || !count) {
    env_.console.Stamped("arg error, return:-2");
    return kResultBadArguments;
  }

  DeviceContext context;
  env_.console.Line("Upgrade new over");
  const int attempts = *count;
  env_.console.Stamped("retry=%d", attempts);
  // Detect returns a value only when it ends the routine; nullopt means a frame is open in
  // application mode.
  if (auto ended = Detect(context, attempts)) return *ended;

  if (std::find(kSupportedModels.begin(), kSupportedModels.end(), context.model) ==
      kSupportedModels.end()) {
    Close(context);
    env_.console.Stamped("device-28e1 found, not supported model, return: %x",
                         static_cast<unsigned>(kResultNotSupported));
    return kResultNotSupported;
  }
  const std::int32_t readResult = kResultFrame | context.releaseNumber;
  // A release number above 0x6540, or a check request, ends here with kResultFrame |
  // releaseNumber, e.g. release 0x6530 gives kResultFrame | 0x6530.
  if (context.releaseNumber > 0x6540) {
    Close(context);
    env_.console.Stamped("device-28e1 found, >= 6541, return: %x", static_cast<unsigned>(readResult));
    return readResult;
  }
  if (check) {
    Close(context);
    env_.console.Stamped("device-28e1 found, < 6541, return: %x", static_cast<unsigned>(readResult));
    return readResult;
  }

  env_.console.Stamped("device-28e1 found, < 6541, ready to upgrade");
  const std::string path = ImagePathFor(context.model);
  context.firmware = LoadFirmwareImage(path);
  if (context.firmware) {
    env_.console.Line("Load file SUCCESS!\n bin file version:%x", context.firmware->Version());
    if (StandInRefused()) {
      env_.console.Line("firmware file(%s) was made by the build for simulated frames, not for a real one",
                        path.c_str());
      context.firmware.reset();
    }
  } else {
    context.state = 2;
    env_.console.Line("Load file Failure!");
  }
  if (!context.firmware) {
    env_.console.Stamped("firmware file(%s) error, return: 0x28e10006", path.c_str());
    Close(context);
    return kResultImageError;
  }

  env_.console.Stamped("firmware ok, device is resetting to DFU Mode");
  // The frame is expected to come back with kDfuProductId, so the old handle is closed and the
  // loop below reopens it by enumerating again.
  SendToDfu(context);
  Close(context);
  env_.sleeper.Sleep(1000ms);

  // An explicit count also limits the DFU wait; without one there are 20 tries about a second
  // apart.
  const int dfuAttempts = argv.size() == 3 ? attempts : 20;
  env_.console.Line("retry2=%d", dfuAttempts);
  bool inDfu = false;
  for (int attempt = 0; attempt < dfuAttempts && !inDfu; ++attempt) {
    if (OpenStep(context)) {
      // A frame still in application mode is closed and retried until the attempts run out.
      if (context.productId == kDfuProductId) {
        env_.console.Line("open succeeded && in dfu mode");
        inDfu = true;
        break;
      }
      env_.console.Line("open succeeded but not in dfu mode, will close & try again...");
      Close(context);
    }
    env_.sleeper.Sleep(1000ms);
  }
  if (!inDfu) {
    env_.console.Stamped("timeout error, return: 0x28e10005");
    Close(context);
    return kResultDfuTimeOut;
  }

  env_.console.Stamped("device is found in DFU mode, upgrading...");
  if (!Transfer(context)) {
    env_.console.Stamped("comm error, return: 0x28e10004");
    Close(context);
    return kResultTransferError;
  }
  env_.console.Stamped("upgrade successfully, return: 0x28e10000");
  SendReset(context);
  Close(context);
  return kResultFrame;
}

std::optional<std::int32_t> TouchFrameFlasher::Detect(DeviceContext& context, int attempts) {
  // Each pass opens the first listed frame. A frame found in DFU mode is reset to application mode
  // and searched for again, up to kMaxDfuResets times, so with 5 the sixth DFU sighting returns
  // kResultStaysInDfu.
  for (int resets = 0;; ++resets) {
    bool opened = false;
    for (int attempt = 0; attempt < attempts && !opened; ++attempt) {
      opened = OpenStep(context);
      if (!opened) env_.sleeper.Sleep(1000ms);
    }
    if (!opened) {
      // A listed vendor without a listed usage in the last enumeration is reported apart from
      // finding no device at all.
      if (context.vendorSeen && !context.usageSeen) {
        env_.console.Stamped("device-1ff7 found, return: 0x1ff70000");
        return kResultVendorWithoutUsage;
      }
      env_.console.Stamped("device not found, return: -1");
      return kResultNotFound;
    }
    if (context.productId != kDfuProductId) return std::nullopt;
    if (resets == kMaxDfuResets) {
      Close(context);
      env_.console.Stamped("device stays in DFU mode, return: 0x28e10007");
      return kResultStaysInDfu;
    }
    env_.console.Line("device found in DFU mode, resetting it to application mode");
    SendReset(context);
    Close(context);
    env_.sleeper.Sleep(1000ms);
  }
}

bool TouchFrameFlasher::OpenStep(DeviceContext& context) {
  // Both flags are cleared first, so they describe only this enumeration; the first device that
  // matches both tables is chosen.
  context.vendorSeen = false;
  context.usageSeen = false;
  const auto devices = env_.bus.Enumerate(0, 0);
  const platform::hid::HidDeviceInfo* chosen = nullptr;
  for (const auto& info : devices) {
    const bool vendorListed = Listed(kVendorIds, info.vendorId);
    const bool usageListed = Listed(kUsages, info.usage);
    context.vendorSeen = context.vendorSeen || vendorListed;
    context.usageSeen = context.usageSeen || usageListed;
    if (chosen == nullptr && vendorListed && usageListed) chosen = &info;
  }
  if (chosen == nullptr) return false;

  env_.sleeper.Sleep(550ms);
  std::string error;
  context.device = env_.bus.Open(chosen->path, &error);
  if (!context.device) {
    env_.console.Line("Open device failed");
    env_.console.Line("  reason: %s", PrintableAscii(error.empty() ? "unknown" : error).c_str());
    context.state = 2;
    return false;
  }
  context.usage = chosen->usage;
  context.vendorId = chosen->vendorId;
  context.productId = chosen->productId;
  context.releaseNumber = chosen->releaseNumber;
  context.device->SetNonBlocking(true);
  if (context.productId == kDfuProductId) {
    ReadDfuInformation(context);
  } else {
    IdentifyApplicationMode(context);
  }
  return true;
}

void TouchFrameFlasher::ReadDfuInformation(DeviceContext& context) {
  // Cleared first, so a failed write or a short reply leaves zeros rather than an earlier frame's
  // information.
  std::memset(context.dfuInformation, 0, sizeof(context.dfuInformation));
  const Packet info = InfoPacket();
  if (context.device->Write(info.data(), info.size()) == static_cast<int>(info.size())) {
    std::uint8_t reply[kReplyBytes] = {};
    const int timeout = static_cast<int>(env_.sleeper.Scaled(200ms).count());
    // Only a full reply is kept, as its bytes 6 to 41; anything shorter is ignored.
    if (context.device->Read(reply, sizeof(reply), timeout) == static_cast<int>(kReplyBytes)) {
      std::memcpy(context.dfuInformation, reply + kDfuInfoOffset, kDfuInfoBytes);
    }
  }
  env_.console.Line("opened in DFU mode");
  // The release number prints as major.minor from its two bytes, e.g. 0x0105 as 1.05.
  env_.console.Line("DFU Version:%d.%02d", context.releaseNumber >> 8, context.releaseNumber & 0xFF);
}

void TouchFrameFlasher::IdentifyApplicationMode(DeviceContext& context) {
  env_.console.Line("Opened in application mode");
  context.model.clear();
  const Packet query = ModelQueryPacket(context.usage);
  const std::uint8_t replyId = ModelReplyId(context.usage);
  const int timeout = static_cast<int>(env_.sleeper.Scaled(200ms).count());
  for (int attempt = 0; attempt < kMaxModelTries; ++attempt) {
    env_.console.Line("It's the %d time(s) to try to get model desc string", attempt);
    if (context.device->Write(query.data(), query.size()) == static_cast<int>(query.size())) {
      std::uint8_t reply[kReplyBytes] = {};
      const int length = context.device->Read(reply, sizeof(reply), timeout);
      // An unreadable reply leaves the model as it was; the loop ends once the model is a
      // supported one, otherwise after ten tries with whatever was read last.
      if (auto model = ModelFromReply(reply, length, replyId)) context.model = *model;
    }
    const auto supported = std::find(kSupportedModels.begin(), kSupportedModels.end(), context.model);
    if (supported != kSupportedModels.end()) {
      context.model = *supported;
      break;
    }
    env_.sleeper.Sleep(100ms);
  }
  env_.console.Line("The model desc string=%s", PrintableAscii(context.model).c_str());
}

bool SendImage(platform::hid::HidDevice& device, const std::vector<std::uint8_t>& image,
               platform::clock::Sleeper& sleeper, FlasherConsole& console) {
  const std::size_t length = image.size();
  // Zero and sizes above kMaxImageBytes are refused, so the image fits the zero-filled 1 MiB work
  // buffer and its block count fits 16 bits.
  if (length == 0 || length > kMaxImageBytes) return false;
  std::vector<std::uint8_t> work(kTransferBufferBytes, 0);
  std::copy(image.begin(), image.end(), work.begin());
  const std::uint16_t blocks = BlockCount(length);
  // The checksum covers only the image's own bytes, not the buffer's zero padding.
  const std::uint32_t checksum = ImageChecksum(work.data(), length);
  const int shortTimeout = static_cast<int>(sleeper.Scaled(200ms).count());
  const int requestTimeout = static_cast<int>(sleeper.Scaled(1500ms).count());
  std::uint8_t reply[kReplyBytes];

  // A short write fails at once: the frame would miss part of the report.
  auto exchange = [&](const Packet& packet, int timeout) {
    if (device.Write(packet.data(), packet.size()) != static_cast<int>(packet.size())) return -1;
    return device.Read(reply, sizeof(reply), timeout);
  };

  // A reply left over from before must not pass for the request's.
  while (device.Read(reply, sizeof(reply), 0) > 0) {
  }
  if (!IsOkReply(reply, exchange(RequestPacket(blocks), requestTimeout))) return false;
  for (std::uint16_t block = 0; block < blocks; ++block) {
    const std::size_t offset = static_cast<std::size_t>(block) * kBlockBytes;
    // The last block takes the remainder, e.g. 115 bytes are sent as 57, 57 and 1.
    const std::size_t size = std::min(kBlockBytes, length - offset);
    // Each block waits for its own index to come back; any other reply, or a timeout, aborts the
    // whole transfer.
    if (!IsBlockAck(reply, exchange(DataPacket(block, work.data() + offset, size), shortTimeout),
                    block)) {
      return false;
    }
    // Progress prints at blocks 0, 200, 400 and so on, e.g. with 1000 blocks, block 200 prints
    // 20%.
    if (block % 200 == 0) console.Line("Upgrade percentage:%d%%", 100 * (block + 1) / blocks);
  }
  console.Line("Upgrade percentage:100%%");
  // The END reply is read with the short timeout, unlike the longer one used for REQ.
  return IsOkReply(reply, exchange(EndPacket(checksum), shortTimeout));
}

bool TouchFrameFlasher::Transfer(DeviceContext& context) {
  if (SendImage(*context.device, context.firmware->bytes, env_.sleeper, env_.console)) {
    env_.console.Line("Update firmware Succeeded!!");
    return true;
  }
  context.state = 2;
  env_.console.Line("Update firmware Failed!!");
  // Close only resets the pointer, so the caller's second Close does nothing more.
  Close(context);
  return false;
}

void TouchFrameFlasher::SendToDfu(DeviceContext& context) {
  const Packet packet = ToDfuPacket(context.usage);
  bool sent = false;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) env_.sleeper.Sleep(100ms);
    // Written three times 100 ms apart; sent becomes true if any one write was complete.
    sent = context.device->Write(packet.data(), packet.size()) == static_cast<int>(packet.size()) || sent;
  }
  env_.console.Line(sent ? "to-dfu command send ok" : "to-dfu command send failed");
}

void TouchFrameFlasher::SendReset(DeviceContext& context) {
  const Packet packet = ResetPacket();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) env_.sleeper.Sleep(100ms);
    // Write results are not checked here, unlike SendToDfu, which at least logs the outcome.
    context.device->Write(packet.data(), packet.size());
  }
}

void TouchFrameFlasher::Close(DeviceContext& context) { context.device.reset(); }

bool TouchFrameFlasher::StandInRefused() const {
  return env_.standInImages && dynamic_cast<platform::hid::SimHidBus*>(&env_.bus) == nullptr;
}

}  // namespace quietflasher
