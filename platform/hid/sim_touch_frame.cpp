/*
 * Simulates the touch frame as a device on the simulated HID bus. Each host write reaches OnWrite,
 * which records it and, under the mutex, passes it to the application-mode or DFU-mode handler
 * according to the product id in the shared state. A handler only builds the reply and flags a
 * mode change. After the lock is released, OnWrite sends the reply, re-enumerates through Replug
 * when the mode changed, and calls the state listener with copies of the state and the accepted
 * image. PlugDevicesFromFile builds frames and plain devices from INI sections and has each
 * frame's listener write its state back to the file.
 */
#include "platform/hid/sim_touch_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fs/paths.h"
#include "platform/ini/profile.h"

namespace platform::hid {
namespace {

// Every non-empty reply has this length and is zero-filled past its content.
constexpr std::size_t kReplyBytes = 64;
// Payload bytes per image block: block k fills image bytes k*57 up to (k+1)*57.
constexpr std::size_t kBlockBytes = 57;

// Byte 0 is skipped. The size test means the report must hold byte 0 plus the whole text, so
// "DAT." needs at least 5 bytes.
bool Command(const Report& report, const char* text) {
  const std::size_t length = std::strlen(text);
  return report.size() > length && std::memcmp(report.data() + 1, text, length) == 0;
}

// Reads a little-endian value: bytes 0x34 and 0x12 give 0x1234. Callers read offset 5 only after
// checking that the report has at least 9 bytes.
uint16_t U16(const Report& report, std::size_t at) {
  return static_cast<uint16_t>(report[at] | (report[at + 1] << 8));
}

// Sums the bytes as little-endian 32-bit words, wrapping modulo 2^32, and a short tail counts as a
// partial word. For example, bytes 01 02 03 04 05 give 0x04030201 + 0x05 = 0x04030206.
uint32_t Checksum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    sum += static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  }
  return sum;
}

// The frame's vendor-defined collections; a plain device's generic desktop one.
HidDeviceInfo DeviceInfo(const SimFrameState& state, uint16_t usagePage) {
  HidDeviceInfo info;
  info.vendorId = state.vendorId;
  info.productId = state.productId;
  info.releaseNumber = state.release;
  info.usagePage = usagePage;
  info.usage = state.usage;
  info.interfaceNumber = 0;
  return info;
}

// Used for both the application model reply and the DFU descriptor.
std::string ModelText(const std::string& model) {
  return model.find('+') == std::string::npos ? model + "+000" : model;
}

}  // namespace

// The constructor is private, so frames are made only through Plug and are always owned by a
// shared_ptr, which Replug's shared_from_this needs.
SimTouchFrame::SimTouchFrame(SimHidBus& bus, const SimFrameState& state) : bus_(bus), state_(state) {}

std::shared_ptr<SimTouchFrame> SimTouchFrame::Plug(SimHidBus& bus, const SimFrameState& state) {
  std::shared_ptr<SimTouchFrame> frame(new SimTouchFrame(bus, state));
  const HidDeviceInfo info = frame->Info();
  // The lock is not held across bus.Plug and is taken only to store the returned path.
  const std::string path = bus.Plug(frame, info);
  std::lock_guard<std::mutex> lock(frame->mutex_);
  frame->path_ = path;
  return frame;
}

HidDeviceInfo SimTouchFrame::Info() const { return DeviceInfo(state_, 0xFF00); }

// Returns k for a fault "name:k" and -1 for any other fault. For example, "no-ack:3" gives 3 for
// "no-ack" and -1 for "wrong-ack". It reads state_ without locking, and its callers hold mutex_.
int SimTouchFrame::FaultBlock(const std::string& name) const {
  const std::string prefix = name + ":";
  if (state_.fault.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::atoi(state_.fault.c_str() + prefix.size());
}

bool SimTouchFrame::OnOpen(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.fault != "open-fails") return true;
  if (error) *error = "Permission denied (the simulated frame refuses to be opened)";
  return false;
}

// Returns the bytes taken, normally the full report size. All state changes happen under mutex_.
// The delay, reply, replug and listener run after the lock is released, so a listener that calls
// State() does not block on the non-recursive mutex.
int SimTouchFrame::OnWrite(const Report& report) {
  Report reply;
  bool replug = false;
  bool changed = false;
  int taken = static_cast<int>(report.size());
  uint32_t blockMicroseconds = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blockMicroseconds = state_.blockMicroseconds;
    // Every report is recorded, including ones that neither mode answers.
    written_.push_back(report);
    if (state_.InDfuMode()) {
      bool reset = false;
      reply = DfuWrite(report, &taken, &reset);
      if (reset) {
        // RESET restores the application ids and the release saved on entering DFU mode, or the
        // release that a taken image set.
        state_.productId = kSimFrameApplicationProductId;
        state_.usage = kSimFrameApplicationUsage;
        state_.release = state_.applicationRelease;
        replug = changed = true;
      }
    } else {
      bool toDfu = false;
      reply = ApplicationWrite(report, &toDfu);
      if (toDfu) {
        // Saves the application release so that RESET can restore it.
        state_.applicationRelease = state_.release;
        state_.productId = kSimFrameDfuProductId;
        state_.usage = kSimFrameDfuUsage;
        state_.release = kSimFrameDfuRelease;
        replug = changed = true;
      }
    }
    // An END answered with 'O' means an image was taken, which the listener also hears about.
    // reply[2] exists because every non-empty reply has 64 bytes.
    changed = changed || (!reply.empty() && reply[2] == 'O' && Command(report, "END."));
  }
  // The delay runs outside the lock, so readers such as State() are not held up while a block
  // takes its time.
  if (blockMicroseconds > 0 && Command(report, "DAT.")) {
    std::this_thread::sleep_for(std::chrono::microseconds(blockMicroseconds));
  }
  // The reply is sent before Replug unplugs the device.
  if (!reply.empty()) SendInput(reply);
  if (replug) Replug();
  if (changed) {
    // The listener, state and image are copied under the lock, and the listener is called without
    // it.
    std::function<void(const SimFrameState&, const std::vector<uint8_t>&)> listener;
    SimFrameState state;
    std::vector<uint8_t> image;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = listener_;
      state = state_;
      image = accepted_;
    }
    if (listener) listener(state, image);
  }
  return taken;
}

// Only reports with 0x55 at byte 1 and 0xFF at byte 3 are handled. Byte 2 selects the command:
// 0xC1 asks for the model, and 0xDF asks for the switch to DFU mode, which gets no reply.
Report SimTouchFrame::ApplicationWrite(const Report& report, bool* switchToDfu) {
  if (report.size() < 4 || report[1] != 0x55 || report[3] != 0xFF) return {};
  if (report[2] == 0xC1) {
    Report reply(kReplyBytes, 0);
    reply[0] = report[0];
    const std::string text = ModelText(state_.model);
    // Copies at most 62 characters from byte 1, so byte 63 stays zero. Byte 0 echoes the request's
    // byte 0.
    std::memcpy(reply.data() + 1, text.data(), std::min(text.size(), kReplyBytes - 2));
    return reply;
  }
  // Under "never-dfu" the request is taken silently and the mode stays.
  if (report[2] == 0xDF && state_.fault != "never-dfu") *switchToDfu = true;
  return {};
}

// Commands are matched by their text after byte 0. INFO02. and RESET.. need only their text, while
// REQ., DAT. and END. need at least 9 bytes. *taken and *reset are only ever set, so OnWrite's
// defaults stand unless a case changes them.
Report SimTouchFrame::DfuWrite(const Report& report, int* taken, bool* reset) {
  Report reply(kReplyBytes, 0);
  if (Command(report, "INFO02.")) {
    // The descriptor holds "INFO02", then the vendor id, application product id and application
    // release, each little-endian, then up to 29 model characters at bytes 12 to 40.
    std::memcpy(reply.data(), "INFO02", 6);
    reply[6] = static_cast<uint8_t>(state_.vendorId & 0xFF);
    reply[7] = static_cast<uint8_t>(state_.vendorId >> 8);
    reply[8] = static_cast<uint8_t>(kSimFrameApplicationProductId & 0xFF);
    reply[9] = static_cast<uint8_t>(kSimFrameApplicationProductId >> 8);
    reply[10] = static_cast<uint8_t>(state_.applicationRelease & 0xFF);
    reply[11] = static_cast<uint8_t>(state_.applicationRelease >> 8);
    const std::string text = ModelText(state_.model);
    std::memcpy(reply.data() + 12, text.data(), std::min<std::size_t>(text.size(), 29));
    return reply;
  }
  if (Command(report, "RESET..")) {
    // RESET gets no reply either way.
    if (state_.fault != "stuck-dfu") *reset = true;
    return {};
  }
  if (report.size() < 9) return {};
  if (Command(report, "REQ.")) {
    // The block count is at bytes 5-6. For example, 3 blocks give a 171-byte zeroed buffer. A new
    // REQ. discards any earlier partial transfer but keeps accepted_.
    expectedBlocks_ = U16(report, 5);
    received_.assign(static_cast<std::size_t>(expectedBlocks_) * kBlockBytes, 0);
    blockSeen_.assign(expectedBlocks_, false);
    reply[2] = 'O';
    return reply;
  }
  if (Command(report, "DAT.")) {
    const uint16_t index = U16(report, 5);
    // Byte 7 gives the payload length, capped at 57, and the payload starts at byte 8.
    const std::size_t length = std::min<std::size_t>(report[7], kBlockBytes);
    // A block out of range or longer than its report is not stored but is still acknowledged
    // below.
    if (index < expectedBlocks_ && report.size() >= 8 + length) {
      std::memcpy(received_.data() + index * kBlockBytes, report.data() + 8, length);
      blockSeen_[index] = true;
      // The last block may be short: the image ends with it.
      if (index + 1u == expectedBlocks_) {
        // With 3 blocks and a 20-byte last block, the image becomes 57*2 + 20 = 134 bytes.
        received_.resize(index * kBlockBytes + length);
      }
    }
    if (FaultBlock("no-ack") == index) return {};
    // The acknowledgement echoes the index, little-endian, at reply bytes 2-3. Under
    // "wrong-ack:k", block k is answered with k+1.
    const uint16_t ack = FaultBlock("wrong-ack") == index ? static_cast<uint16_t>(index + 1) : index;
    reply[2] = static_cast<uint8_t>(ack & 0xFF);
    reply[3] = static_cast<uint8_t>(ack >> 8);
    // Taking one byte less than was written shows the host a short write, while the block still
    // counts as received.
    if (FaultBlock("short-write") == index) *taken = static_cast<int>(report.size()) - 1;
    return reply;
  }
  if (Command(report, "END.")) {
    // The expected checksum is little-endian at bytes 5-8.
    const uint32_t checksum = static_cast<uint32_t>(report[5]) | (static_cast<uint32_t>(report[6]) << 8) |
                              (static_cast<uint32_t>(report[7]) << 16) |
                              (static_cast<uint32_t>(report[8]) << 24);
    // A transfer is complete only after a REQ. with a nonzero count and with every block seen, so
    // an END. without a REQ. is refused.
    bool complete = expectedBlocks_ > 0;
    for (const bool seen : blockSeen_) complete = complete && seen;
    if (complete && checksum == Checksum(received_) && state_.fault != "reject-end") {
      accepted_ = received_;
      // Version at 0x204 and "<model>+..." at 0x206 of the descriptor.
      if (accepted_.size() >= 0x224) {
        state_.applicationRelease = static_cast<uint16_t>(accepted_[0x204] | (accepted_[0x205] << 8));
        const char* text = reinterpret_cast<const char*>(accepted_.data() + 0x206);
        // 0x224 - 0x206 = 30, so the model is cut at the first zero or after 30 characters.
        state_.model = std::string(text, strnlen(text, 0x224 - 0x206));
      }
      reply[2] = 'O';
    } else {
      // 'E' answers any refused image, whether incomplete, mismatched in checksum, or refused
      // under "reject-end".
      reply[2] = 'E';
    }
    return reply;
  }
  return {};
}

// Leaves the bus under the old path and plugs in again with the ids of the current state. The lock
// is released around the bus calls.
void SimTouchFrame::Replug() {
  std::string oldPath;
  HidDeviceInfo info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    oldPath = path_;
    info = Info();
  }
  bus_.Unplug(oldPath);
  const std::string newPath = bus_.Plug(shared_from_this(), info);
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = newPath;
}

SimFrameState SimTouchFrame::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<Report> SimTouchFrame::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::vector<uint8_t> SimTouchFrame::AcceptedImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void SimTouchFrame::SetStateListener(
    std::function<void(const SimFrameState&, const std::vector<uint8_t>&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

namespace {

// An absent or empty key gives fallback. With base 16, strtoul accepts a 0x prefix, non-hex text
// gives 0, and values above 0xFFFF keep only their low 16 bits.
uint16_t ReadHex(const std::string& file, const std::string& section, const char* key,
                 uint16_t fallback) {
  const std::string text = ini::GetString(file, section, key, "", 32);
  if (text.empty()) return fallback;
  return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

std::string Hex(uint16_t value) {
  char text[8];
  // Writes 0x followed by four upper-case digits, for example 0x0A00, which ReadHex reads back.
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

void PlugDevicesFromFile(SimHidBus& bus, const std::string& file) {
  for (const std::string& section : ini::GetSectionNames(file)) {
    SimFrameState state;
    state.vendorId = ReadHex(file, section, "VendorId", state.vendorId);
    state.productId = ReadHex(file, section, "ProductId", state.productId);
    state.usage = ReadHex(file, section, "Usage", state.usage);
    state.release = ReadHex(file, section, "Release", state.release);
    // Defaults to 0 for a section that starts in DFU mode and to the release otherwise, which is
    // where RESET without an image returns.
    state.applicationRelease = ReadHex(file, section, "ApplicationRelease",
                                       state.InDfuMode() ? 0 : state.release);
    state.fault = ini::GetString(file, section, "Fault", "", 256);
    state.blockMicroseconds = static_cast<uint32_t>(
        std::strtoul(ini::GetString(file, section, "BlockMicroseconds", "0", 32).c_str(), nullptr, 10));
    const std::string model = ini::GetString(file, section, "Model", "", 256);
    if (model.empty()) {
      // A section without a Model becomes a plain device, whose state is never written back.
      bus.Plug(std::make_shared<SimPlainDevice>(), DeviceInfo(state, 0x0001));
      continue;
    }
    state.model = model;
    auto frame = SimTouchFrame::Plug(bus, state);
    // Captures file and section by value because it runs later on the writing thread. VendorId and
    // Fault are never written back.
    frame->SetStateListener([file, section](const SimFrameState& now, const std::vector<uint8_t>& image) {
      ini::WriteString(file, section, "ProductId", Hex(now.productId));
      ini::WriteString(file, section, "Usage", Hex(now.usage));
      ini::WriteString(file, section, "Release", Hex(now.release));
      ini::WriteString(file, section, "ApplicationRelease", Hex(now.applicationRelease));
      ini::WriteString(file, section, "Model", now.model);
      if (!image.empty()) {
        // Written only when an image was taken, replacing the previous file whole.
        fs::WriteFileAtomically(file + ".image.bin", std::string(image.begin(), image.end()));
      }
    });
  }
}

}  // namespace platform::hid
