// The real HID bus: hidapi's hidraw back end, and a udev monitor of the
// "hidraw" subsystem for arrivals and removals.
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/hid/linux_hidapi_bus.h"
#include "platform/text/code_page.h"

namespace platform::hid {

namespace {

// Turns a hidapi wide-character message into UTF-8; a null pointer becomes a fixed text, so
// callers always get a message to show.
std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return "unknown HID error";
  std::string narrow;
  platform::text::FromWide(text, platform::text::CodePage::Utf8, &narrow);
  return narrow;
}

// hid_init and hid_enumerate keep process-wide state.
std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold LibraryMutex, which is the only guard on the static flag. After a failed
// hid_init the flag stays false, so the next Enumerate or Open tries again; error may be null.
bool InitLibraryLocked(std::string* error) {
  static bool initialised = false;
  if (!initialised) {
    if (hid_init() != 0) {
      if (error) *error = Narrow(hid_error(nullptr));
      return false;
    }
    initialised = true;
  }
  return true;
}

// Owns one hidapi handle and closes it when destroyed; the last failure is kept as text for
// Error().
class HidapiDevice : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }

  int Write(const uint8_t* data, std::size_t length) override {
    // mutex_ serialises writes, mode changes and access to error_ on this handle.
    std::lock_guard<std::mutex> lock(mutex_);
    const int written = hid_write(device_, data, length);
    if (written < 0) error_ = Narrow(hid_error(device_));
    return written;
  }

  int Read(uint8_t* data, std::size_t length, int timeoutMs) override {
    // The read runs without mutex_, so a blocking read does not hold up a Write from another
    // thread; only the error update takes the lock. It returns bytes read, 0 on timeout, or -1.
    const int read = hid_read_timeout(device_, data, length, timeoutMs);
    if (read < 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = "reading the device failed";
    }
    return read;
  }

  int SetNonBlocking(bool nonBlocking) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int result = hid_set_nonblocking(device_, nonBlocking ? 1 : 0);
    if (result < 0) error_ = Narrow(hid_error(device_));
    return result;
  }

  int ReadNow(uint8_t* data, std::size_t length) override {
    // Whether this waits depends on the mode last set with SetNonBlocking; in non-blocking mode 0
    // means no report was waiting.
    const int read = hid_read(device_, data, length);
    if (read < 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = "reading the device failed";
    }
    return read;
  }

  std::string Error() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  hid_device* device_;
  std::mutex mutex_;
  std::string error_;
};

// A thread waiting on the udev monitor and on an eventfd that ends it.
class UdevWatch : public HotplugWatch {
 public:
  // Takes ownership of the context, monitor and eventfd, which are released in the destructor; the
  // thread starts only after every member is initialised.
  UdevWatch(udev* context, udev_monitor* monitor, int stopFd, HotplugCallback callback)
      : context_(context), monitor_(monitor), stopFd_(stopFd), callback_(std::move(callback)) {
    thread_ = std::thread([this] { Run(); });
  }

  // The order matters: signal the eventfd, join the thread, and only then close the fd and drop
  // the udev references the thread polls.
  ~UdevWatch() override {
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // The thread still ends: the eventfd is only ever written here.
    }
    thread_.join();
    close(stopFd_);
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }

 private:
  void Run() {
    // Entry 0 is the monitor's socket and entry 1 the stop eventfd; a timeout of -1 waits without
    // limit.
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      // A signal interrupting poll is retried; any other poll failure ends the thread, and no
      // later event is reported.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the stop fd ends the loop, even when a udev event is pending too.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      udev_device* device = udev_monitor_receive_device(monitor_);
      if (device == nullptr) continue;
      const char* action = udev_device_get_action(device);
      const char* node = udev_device_get_devnode(device);
      // Only "add" and "remove" events that have a device node are forwarded; the callback runs on
      // this watch thread.
      if (action != nullptr && node != nullptr) {
        if (std::strcmp(action, "add") == 0) callback_(HotplugEvent::Arrived, node);
        if (std::strcmp(action, "remove") == 0) callback_(HotplugEvent::Removed, node);
      }
      // Every received device is released here, so the action and node strings are not valid after
      // the callback returns.
      udev_device_unref(device);
    }
  }

  udev* context_;
  udev_monitor* monitor_;
  int stopFd_;
  HotplugCallback callback_;
  std::thread thread_;
};

class HidapiBus : public HidBus {
 public:
  // Both library calls run under LibraryMutex; a zero vendor or product id matches any device. An
  // init failure yields an empty list and no error text.
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceInfo> found;
    std::lock_guard<std::mutex> lock(LibraryMutex());
    if (!InitLibraryLocked(nullptr)) return found;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* item = list; item != nullptr; item = item->next) {
      HidDeviceInfo info;
      // The strings are copied out because hid_free_enumeration frees the list; a null path
      // becomes empty.
      info.path = item->path != nullptr ? item->path : "";
      info.vendorId = item->vendor_id;
      info.productId = item->product_id;
      info.releaseNumber = item->release_number;
      info.usagePage = item->usage_page;
      info.usage = item->usage;
      info.interfaceNumber = item->interface_number;
      found.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return found;
  }

  // Passing null to hid_error gives the library's last global error, as no handle exists yet.
  std::unique_ptr<HidDevice> Open(const std::string& path, std::string* error) override {
    std::lock_guard<std::mutex> lock(LibraryMutex());
    if (!InitLibraryLocked(error)) return nullptr;
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
      if (error) *error = Narrow(hid_error(nullptr));
      return nullptr;
    }
    return std::make_unique<HidapiDevice>(device);
  }

  // Each watch gets its own udev context and monitor, without LibraryMutex. On any failed step,
  // everything made so far is released and null is returned.
  std::unique_ptr<HotplugWatch> WatchHotplug(HotplugCallback callback) override {
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    // The "udev" source delivers events after udev has processed them, rather than the raw kernel
    // events.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
      if (monitor != nullptr) udev_monitor_unref(monitor);
      udev_unref(context);
      return nullptr;
    }
    // The counter starts at 0, so the fd stays unreadable until the destructor writes 1.
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
      udev_monitor_unref(monitor);
      udev_unref(context);
      return nullptr;
    }
    return std::make_unique<UdevWatch>(context, monitor, stopFd, std::move(callback));
  }
};

}  // namespace

std::shared_ptr<HidBus> CreateHidapiBus() { return std::make_shared<HidapiBus>(); }

}  // namespace platform::hid
