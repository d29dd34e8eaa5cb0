// Shared by the flasher's tests: a sleeper that records the waits instead of
// waiting, and a simulated HID bus with the flasher's console captured.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "QuietFlasher/FlasherConsole.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "platform/clock/sleeper.h"
#include "platform/hid/sim_hid_bus.h"
#include "platform/hid/sim_touch_frame.h"

namespace flashertest {

// Stores each requested wait in milliseconds and returns at once, so tests run fast and can assert
// on the delays. Sleep and Waits lock the same mutex, so the list can be read while another thread
// is still calling Sleep.
class RecordingSleeper : public platform::clock::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back(static_cast<int>(duration.count()));
  }
  // Time-outs shrink a hundredfold: a missing reply costs milliseconds.
  std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) const override {
    // Integer division followed by +1 keeps any positive time-out at 1 ms or more: 250 ms becomes
    // 3 ms and 50 ms becomes 1 ms. Zero or a negative duration gives 0.
    return std::chrono::milliseconds(duration.count() > 0 ? duration.count() / 100 + 1 : 0);
  }
  std::vector<int> Waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller never sees the vector while it is
    // changing.
    return waits_;
  }

 private:
  // Declared mutable so that the const Waits can lock it.
  mutable std::mutex mutex_;
  std::vector<int> waits_;
};

// The bus, the sleeper, the captured console, and a flasher on them.
struct FlasherRig {
  std::shared_ptr<platform::hid::SimHidBus> bus = std::make_shared<platform::hid::SimHidBus>();
  RecordingSleeper sleeper;
  std::ostringstream out;
  // A fixed clock text makes every captured console line predictable.
  quietflasher::FlasherConsole console{out, [] { return std::string("12:00:00"); }};

  // Prepends "QuietFlasher" as argv[0]. busUsed lets a test drive another bus, such as the hidapi
  // one, while keeping this rig's sleeper and console. A new flasher is built on each call, but
  // every run writes to the same stream, so lines from successive runs pile up in out.
  std::int32_t Run(const std::vector<std::string>& arguments, bool standInImages = true,
                   platform::hid::HidBus* busUsed = nullptr) {
    std::vector<std::string> argv = {"QuietFlasher"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    quietflasher::TouchFrameFlasher flasher(
        {busUsed != nullptr ? *busUsed : *bus, sleeper, console, standInImages});
    return flasher.RunProgram(argv);
  }

  // Sets release and applicationRelease to the same value. An empty fault is the default.
  std::shared_ptr<platform::hid::SimTouchFrame> PlugFrame(const std::string& model, uint16_t release,
                                                          const std::string& fault = "") {
    platform::hid::SimFrameState state;
    state.model = model;
    state.release = release;
    state.applicationRelease = release;
    state.fault = fault;
    return platform::hid::SimTouchFrame::Plug(*bus, state);
  }

  // Plugs a device that is not a touch frame. Product id and usage page are fixed; only the vendor
  // and the usage vary between calls.
  void PlugPlain(uint16_t vendorId, uint16_t usage) {
    platform::hid::HidDeviceInfo info;
    info.vendorId = vendorId;
    info.productId = 0x0001;
    info.usagePage = 0x0001;
    info.usage = usage;
    bus->Plug(std::make_shared<platform::hid::SimPlainDevice>(), info);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Counts matching lines, not matches: a line that holds the text twice counts once.
  int Count(const std::string& text) const {
    int count = 0;
    for (const auto& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// The reports of one kind among those a frame was sent.
inline int CountPackets(const std::vector<platform::hid::Report>& reports, const std::string& command) {
  int count = 0;
  for (const auto& report : reports) {
    // Byte 0 is the report id, so the command is compared from byte 1. The size must exceed the
    // command length, which means a report needs at least 5 bytes to match "DAT.".
    if (report.size() > command.size() &&
        std::string(report.begin() + 1, report.begin() + 1 + static_cast<long>(command.size())) == command) {
      ++count;
    }
  }
  return count;
}

}  // namespace flashertest
