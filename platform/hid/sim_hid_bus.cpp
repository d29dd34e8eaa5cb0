/*
 * Implements the simulated bus. Shared keeps the plugged slots by path and the hot-plug watchers
 * under one mutex, and the bus, each SimHandle and each SimWatch own it jointly, so handles and
 * watches can outlive the bus. A device's input goes from SendInput through the sink set in Plug
 * to Shared::Deliver, which copies it into the queue of every open handle; reads pop from that
 * queue. Host writes call the device's OnWrite directly on the writer's thread. Unplug removes the
 * slot, marks its handles gone, wakes their readers, drops the sink and tells the watchers.
 */
#include "platform/hid/sim_hid_bus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

namespace platform::hid {

SimHidDevice::~SimHidDevice() = default;

// Accepts every open.
bool SimHidDevice::OnOpen(std::string*) { return true; }

// The sink is copied under sinkMutex_ and called outside it; the result is false when no sink is
// set or the sink returns false.
bool SimHidDevice::SendInput(const Report& report) {
  std::function<bool(const Report&)> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sink = sink_;
  }
  return sink && sink(report);
}

void SimHidDevice::ConnectInput(std::function<bool(const Report&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  sink_ = std::move(sink);
}

bool SimHidDevice::InputConnected() const {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  return static_cast<bool>(sink_);
}

namespace {

// What one open handle has been sent and not yet read.
struct HandleState {
  // Guards queue, gone and nonBlocking, and also SimHandle's error texts.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Report> queue;
  bool gone = false;
  bool nonBlocking = false;
};

struct Slot {
  HidDeviceInfo info;
  std::shared_ptr<SimHidDevice> device;
  std::vector<std::shared_ptr<HandleState>> handles;
};

struct WatcherState {
  std::mutex callMutex;  // held during a call, so the watch's end waits for it
  // Cleared when the watch ends, so a Tell holding an older copy of the list skips it.
  bool active = true;
  HotplugCallback callback;
};

}  // namespace

struct SimHidBus::Shared {
  std::mutex mutex;
  // Never reused, so a device plugged in again gets a new path.
  int nextNumber = 1;
  std::map<std::string, std::shared_ptr<Slot>> slots;
  std::vector<std::shared_ptr<WatcherState>> watchers;

  // The watcher list is copied under the mutex and called without it, so a callback may call
  // Enumerate or Open; each call holds that watcher's callMutex.
  void Tell(HotplugEvent event, const std::string& path) {
    std::vector<std::shared_ptr<WatcherState>> watchersNow;
    {
      std::lock_guard<std::mutex> lock(mutex);
      watchersNow = watchers;
    }
    for (const auto& watcher : watchersNow) {
      std::lock_guard<std::mutex> lock(watcher->callMutex);
      if (watcher->active) watcher->callback(event, path);
    }
  }

  bool Deliver(const std::shared_ptr<Slot>& slot, const Report& report) {
    std::vector<std::shared_ptr<HandleState>> handles;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = slots.find(slot->info.path);
      // Refuses delivery for a slot that is no longer the one plugged at its path.
      if (it == slots.end() || it->second != slot) return false;
      handles = slot->handles;
    }
    // Returns true even with no open handle, so such a report is accepted and lost.
    for (const auto& handle : handles) {
      std::lock_guard<std::mutex> lock(handle->mutex);
      if (handle->gone) continue;
      handle->queue.push_back(report);
      handle->arrived.notify_all();
    }
    return true;
  }
};

namespace {

class SimHandle : public HidDevice {
 public:
  SimHandle(std::shared_ptr<SimHidBus::Shared> shared, std::shared_ptr<Slot> slot,
            std::shared_ptr<HandleState> state)
      : shared_(std::move(shared)), slot_(std::move(slot)), state_(std::move(state)) {}

  // Removing its state under the bus mutex stops Deliver from queueing for it; the slot is held by
  // shared_ptr, so this also works after an unplug.
  ~SimHandle() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto& handles = slot_->handles;
    handles.erase(std::remove(handles.begin(), handles.end(), state_), handles.end());
  }

  int Write(const uint8_t* data, std::size_t length) override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->gone) {
        error_ = "the device was unplugged";
        return -1;
      }
    }
    // OnWrite runs with no lock held, and the device may block here during a stall.
    const int written = slot_->device->OnWrite(Report(data, data + length));
    if (written < 0) SetError("the device refused the report");
    return written;
  }

  int Read(uint8_t* data, std::size_t length, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // A report already queued is still read after an unplug; -1 comes only once the queue is
    // empty.
    auto ready = [this] { return !state_->queue.empty() || state_->gone; };
    if (timeoutMs < 0) {
      state_->arrived.wait(lock, ready);
    } else {
      state_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (!state_->queue.empty()) {
      Report report = std::move(state_->queue.front());
      state_->queue.pop_front();
      // A report longer than the buffer is cut, and the rest is lost: a 64-byte report read into
      // 32 bytes gives 32.
      const std::size_t count = std::min(length, report.size());
      if (count > 0) std::memcpy(data, report.data(), count);
      return static_cast<int>(count);
    }
    if (state_->gone) {
      readError_ = "the device was unplugged";
      return -1;
    }
    // 0 means the timeout passed with nothing queued.
    return 0;
  }

  int SetNonBlocking(bool nonBlocking) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Affects ReadNow only; Read takes its timeout as given.
    state_->nonBlocking = nonBlocking;
    return 0;
  }

  int ReadNow(uint8_t* data, std::size_t length) override {
    bool nonBlocking;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      nonBlocking = state_->nonBlocking;
    }
    // Blocking mode waits without limit (-1), and non-blocking mode polls once (0).
    return Read(data, length, nonBlocking ? 0 : -1);
  }

  std::string Error() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A write error takes priority over a read error; neither is ever cleared.
    return !error_.empty() ? error_ : readError_;
  }

 private:
  void SetError(const char* text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    error_ = text;
  }

  std::shared_ptr<SimHidBus::Shared> shared_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<HandleState> state_;
  std::string error_;
  std::string readError_;
};

class SimWatch : public HotplugWatch {
 public:
  SimWatch(std::shared_ptr<SimHidBus::Shared> shared, std::shared_ptr<WatcherState> state)
      : shared_(std::move(shared)), state_(std::move(state)) {}

  // Leaves the list first, then clears active under callMutex, which waits for a callback already
  // running on this watch.
  ~SimWatch() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      auto& watchers = shared_->watchers;
      watchers.erase(std::remove(watchers.begin(), watchers.end(), state_), watchers.end());
    }
    std::lock_guard<std::mutex> lock(state_->callMutex);
    state_->active = false;
  }

 private:
  std::shared_ptr<SimHidBus::Shared> shared_;
  std::shared_ptr<WatcherState> state_;
};

}  // namespace

SimHidBus::SimHidBus() : shared_(std::make_shared<Shared>()) {}

// Unplugs each slot so open handles see gone and watchers get Removed; the paths are gathered
// first because Unplug takes the mutex itself.
SimHidBus::~SimHidBus() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const auto& entry : shared_->slots) paths.push_back(entry.first);
  }
  for (const auto& path : paths) Unplug(path);
}

std::string SimHidBus::Plug(std::shared_ptr<SimHidDevice> device, HidDeviceInfo info) {
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    char path[32];
    // The first device gets "sim-hid-0001"; numbers above 9999 just grow longer.
    std::snprintf(path, sizeof path, "sim-hid-%04d", shared_->nextNumber++);
    info.path = path;
    slot->info = info;
    slot->device = device;
    // Any path the caller set in info is replaced.
    shared_->slots[info.path] = slot;
  }
  std::weak_ptr<Shared> weakShared = shared_;
  std::weak_ptr<Slot> weakSlot = slot;
  // Weak pointers keep the device's sink from holding the bus state or the slot alive; once either
  // is gone, SendInput returns false.
  device->ConnectInput([weakShared, weakSlot](const Report& report) {
    auto shared = weakShared.lock();
    auto slotNow = weakSlot.lock();
    return shared && slotNow && shared->Deliver(slotNow, report);
  });
  shared_->Tell(HotplugEvent::Arrived, info.path);
  return info.path;
}

bool SimHidBus::Unplug(const std::string& path) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->slots.find(path);
    if (it == shared_->slots.end()) return false;
    slot = it->second;
    shared_->slots.erase(it);
    // Locks are taken bus mutex first, then handle mutex.
    for (const auto& handle : slot->handles) {
      std::lock_guard<std::mutex> handleLock(handle->mutex);
      handle->gone = true;
      handle->arrived.notify_all();
    }
  }
  // From here on, the device's SendInput returns false.
  slot->device->ConnectInput(nullptr);
  shared_->Tell(HotplugEvent::Removed, path);
  return true;
}

std::vector<HidDeviceInfo> SimHidBus::Enumerate(uint16_t vendorId, uint16_t productId) {
  std::vector<HidDeviceInfo> found;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const auto& entry : shared_->slots) {
    const HidDeviceInfo& info = entry.second->info;
    if ((vendorId == 0 || info.vendorId == vendorId) &&
        (productId == 0 || info.productId == productId)) {
      found.push_back(info);
    }
  }
  return found;
}

std::unique_ptr<HidDevice> SimHidBus::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->slots.find(path);
  if (it == shared_->slots.end()) {
    if (error) *error = "no simulated device at " + path;
    return nullptr;
  }
  // OnOpen runs under the bus mutex, so it must not call back into this bus; on refusal, the
  // device sets the error text.
  if (!it->second->device->OnOpen(error)) return nullptr;
  auto state = std::make_shared<HandleState>();
  it->second->handles.push_back(state);
  return std::make_unique<SimHandle>(shared_, it->second, state);
}

std::unique_ptr<HotplugWatch> SimHidBus::WatchHotplug(HotplugCallback callback) {
  // The callback runs on the thread that calls Plug or Unplug.
  auto state = std::make_shared<WatcherState>();
  state->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->watchers.push_back(state);
  return std::make_unique<SimWatch>(shared_, state);
}

int SimHidBus::OpenHandles(const std::string& path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->slots.find(path);
  // 0 both for an unknown path and for a device with no open handle.
  return it == shared_->slots.end() ? 0 : static_cast<int>(it->second->handles.size());
}

}  // namespace platform::hid
