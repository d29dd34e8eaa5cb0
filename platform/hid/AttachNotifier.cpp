#include "platform/hid/AttachNotifier.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/hid/hid_bus.h"

namespace {

using platform::hid::HotplugEvent;

struct Entry {
  HotplugEvent event;
  AttachNotifier::Callback callback;
};

// One watch of the process's bus, held while any callback is added.
class Registry {
 public:
  static Registry& Instance() {
    static Registry* registry = new Registry();  // outlives every static user
    return *registry;
  }

  int Add(HotplugEvent event, AttachNotifier::Callback callback) {
    std::lock_guard<std::mutex> watchLock(watchMutex_);
    if (!watch_) {
      watch_ = platform::hid::GetHidBus()->WatchHotplug(
          [this](HotplugEvent happened, const std::string& path) { Dispatch(happened, path); });
      if (!watch_) return 0;
    }
    std::lock_guard<std::mutex> lock(callMutex_);
    const int id = nextId_++;
    entries_[id] = Entry{event, std::move(callback)};
    return id;
  }

  void Remove(int id) {
    std::unique_ptr<platform::hid::HotplugWatch> ended;
    std::lock_guard<std::mutex> watchLock(watchMutex_);
    {
      std::lock_guard<std::mutex> lock(callMutex_);
      entries_.erase(id);
      if (entries_.empty()) ended = std::move(watch_);
    }
    // Ended without callMutex_: a notice under way may be waiting for it.
    ended.reset();
  }

 private:
  void Dispatch(HotplugEvent happened, const std::string& path) {
    std::lock_guard<std::mutex> lock(callMutex_);
    for (const auto& entry : entries_) {
      if (entry.second.event == happened) entry.second.callback(path);
    }
  }

  std::mutex watchMutex_;  // the watch's start and end
  std::unique_ptr<platform::hid::HotplugWatch> watch_;
  std::mutex callMutex_;  // held while callbacks run, so a removal waits for them
  std::map<int, Entry> entries_;
  int nextId_ = 1;
};

}  // namespace

int AttachNotifier::AddDeviceInsertCallBack(Callback callback) {
  return Registry::Instance().Add(HotplugEvent::Arrived, std::move(callback));
}

int AttachNotifier::AddDeviceRemoveCallBack(Callback callback) {
  return Registry::Instance().Add(HotplugEvent::Removed, std::move(callback));
}

void AttachNotifier::RemoveCallBack(int id) { Registry::Instance().Remove(id); }
