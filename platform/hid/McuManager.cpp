/*
 * Runs one thread per started manager that searches the bus for the configured board ids, opens
 * the first matching device, calls the found callback, then reads reports in short slices and
 * passes each one to the receive callback. Reading stops on Stop(), on a removal notice for the
 * open path, or on a read error; the board is then closed and the search resumes. While no board
 * is open, the thread sleeps until the rescan period ends or an arrival notice wakes it. mutex_
 * guards the flags and callbacks, and writeMutex_ guards the device pointer, so SendData from
 * other threads never meets a closed device.
 */
#include "platform/hid/McuManager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/backend/simulation.h"
#include "platform/hid/sim_board.h"

namespace {

// One slot for every manager in the process; SetLibMcuManagerLogCallback replaces its callback.
platform::log::LogCallbackSlot g_logSlot;

#define MCU_LOG(level) \
  ::platform::log::LogRecord(g_logSlot, "devlink\\McuManager", __LINE__, __PRETTY_FUNCTION__, \
                             (level), nullptr)                                                 \
      .stream()

// A board's report is 64 bytes; room for longer ones so that they reach the
// receiver with their true length.
constexpr std::size_t kReadBuffer = 1024;
// How long one read waits, so that a stop or a removal is seen soon.
constexpr int kReadSliceMs = 200;

}  // namespace

void SetLibMcuManagerLogCallback(LogCallback callback) { g_logSlot.Set(callback); }

// The library's state, shared with its thread: a manager destroyed from
// inside one of its own callbacks leaves the thread to end on its own.
class McuManager::Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(Options options) : options_(std::move(options)) {
    // A null bus in the options falls back to the process's bus, fixed at construction.
    if (!options_.bus) options_.bus = platform::hid::GetHidBus();
  }

  void SetOnRecvData(std::function<void(const char*, unsigned)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRecvData_ = std::move(callback);
  }

  void SetOnFound(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFound_ = std::move(callback);
  }

  void DeviceAdded() {
    std::lock_guard<std::mutex> lock(mutex_);
    rescanNow_ = true;
    wake_.notify_all();
  }

  void DeviceRemoved(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the open board's own path counts; other devices' removals, and any removal while no
    // board is open (empty path), are ignored.
    if (!openPath_.empty() && path == openPath_) removed_ = true;
  }

  bool Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!options_.ids) {
      MCU_LOG(1) << "No board ids are configured: no board is looked for";
      return false;
    }
    // A running thread, or a stopped core, makes the call a no-op that returns true; stopping_ is
    // never cleared, so a stopped core cannot start again.
    if (thread_.joinable() || stopping_) return true;
    // The thread holds its own reference, so Core outlives a McuManager destroyed from one of its
    // callbacks.
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->Run(); });
    return true;
  }

  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      // With the callbacks cleared, a detached thread calls nothing more once the callback now
      // running returns.
      onRecvData_ = nullptr;
      onFound_ = nullptr;
      wake_.notify_all();
      thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    // Joining itself would throw, so a Stop() from a callback detaches the thread instead.
    if (thread.get_id() == std::this_thread::get_id()) {
      // Called from a callback: the thread ends when the callback returns.
      thread.detach();
    } else {
      thread.join();
    }
  }

  unsigned SendData(const char* data, unsigned bytes) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    // The write lock also keeps Close() from destroying the device in the middle of this write.
    if (!device_ || data == nullptr) return 0;
    const int written = device_->Write(reinterpret_cast<const uint8_t*>(data), bytes);
    if (written < 0) {
      MCU_LOG(0) << "Writing to the board failed: " << device_->Error();
      return 0;
    }
    return static_cast<unsigned>(written);
  }

  bool BoardOpen() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    return static_cast<bool>(device_);
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void Run() {
    MCU_LOG(1) << "Looking for the board " << std::hex << options_.ids->vendorId << ":"
               << options_.ids->productId;
    while (!Stopping()) {
      if (!TryOpen()) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes on a stop, on an arrival notice, or when rescanPeriod ends (2000 ms by default);
        // each case leads to another Enumerate.
        wake_.wait_for(lock, options_.rescanPeriod, [this] { return stopping_ || rescanNow_; });
        rescanNow_ = false;
        continue;
      }
      CallFound();
      ReadUntilGone();
      Close();
    }
    Close();
  }

  // Only the board's own ids are ever opened.
  bool TryOpen() {
    const auto found = options_.bus->Enumerate(options_.ids->vendorId, options_.ids->productId);
    for (const auto& info : found) {
      std::string error;
      auto device = options_.bus->Open(info.path, &error);
      if (!device) {
        // Logs a failing open once, not on every rescan, until some open succeeds.
        if (!openFailureLogged_) MCU_LOG(2) << "Opening the board failed: " << error;
        openFailureLogged_ = true;
        continue;
      }
      openFailureLogged_ = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        openPath_ = info.path;
        // Clears a removal flag left by an earlier board, so the new board is not dropped at once.
        removed_ = false;
      }
      std::lock_guard<std::mutex> lock(writeMutex_);
      device_ = std::move(device);
      MCU_LOG(1) << "Board opened: " << info.path;
      return true;
    }
    return false;
  }

  void CallFound() {
    std::function<void()> onFound;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      onFound = onFound_;
    }
    if (onFound) onFound();
  }

  // The device pointer changes only on this thread, so reading needs no lock
  // (and must not take the write lock, which a stalled write may hold).
  void ReadUntilGone() {
    std::vector<uint8_t> buffer(kReadBuffer);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked between reads, so a stop or removal is seen at most about kReadSliceMs (200 ms)
        // after it happens.
        if (stopping_ || removed_) return;
      }
      const int got = device_->Read(buffer.data(), buffer.size(), kReadSliceMs);
      if (got < 0) {
        MCU_LOG(1) << "The board is gone: " << device_->Error();
        return;
      }
      // 0 means the slice timed out with no report; the loop goes back to check the flags.
      if (got == 0) continue;
      std::function<void(const char*, unsigned)> onRecvData;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The callback is copied under the lock and called without it, so it may set callbacks or
        // call Stop() without a deadlock.
        onRecvData = onRecvData_;
      }
      if (onRecvData) onRecvData(reinterpret_cast<const char*>(buffer.data()), got);
    }
  }

  void Close() {
    std::unique_ptr<platform::hid::HidDevice> device;
    {
      std::lock_guard<std::mutex> lock(writeMutex_);
      // Taking the device under the write lock makes SendData return 0 from then on; the device
      // itself is closed when this function returns, after the mutex_ lock is released.
      device = std::move(device_);
    }
    if (device) MCU_LOG(1) << "Board closed";
    std::lock_guard<std::mutex> lock(mutex_);
    openPath_.clear();
  }

  Options options_;

  std::mutex mutex_;  // flags, callbacks, the thread
  std::condition_variable wake_;
  bool stopping_ = false;
  bool rescanNow_ = false;
  bool removed_ = false;
  std::string openPath_;
  std::function<void(const char*, unsigned)> onRecvData_;
  std::function<void()> onFound_;
  std::thread thread_;
  bool openFailureLogged_ = false;  // the library's thread only

  std::mutex writeMutex_;  // writes to the board, and replacing it
  std::unique_ptr<platform::hid::HidDevice> device_;
};

McuManager::Options McuManager::DefaultOptions(std::optional<McuBoardIds> configuredIds) {
  Options options;
  options.bus = platform::hid::GetHidBus();
  options.ids = configuredIds;
  // The simulated board's ids are used only when no ids are configured.
  if (!options.ids && platform::SimulationRequested()) {
    options.ids = McuBoardIds{platform::hid::SimBoard::kVendorId,
                              platform::hid::SimBoard::kProductId};
  }
  return options;
}

McuManager::McuManager() : McuManager(DefaultOptions(std::nullopt)) {}

McuManager::McuManager(Options options) : core_(std::make_shared<Core>(std::move(options))) {}

McuManager::~McuManager() { core_->Stop(); }

void McuManager::SetOnRecvDataCallback(std::function<void(const char*, unsigned)> callback) {
  core_->SetOnRecvData(std::move(callback));
}

void McuManager::SetOnFindKovaloDevCallback(std::function<void()> callback) {
  core_->SetOnFound(std::move(callback));
}

void McuManager::OnAnyHidDevAdd(const std::string& /*device*/) { core_->DeviceAdded(); }

void McuManager::OnAnyHidDevRemove(const std::string& device) { core_->DeviceRemoved(device); }

bool McuManager::Start() { return core_->Start(); }

void McuManager::Stop() { core_->Stop(); }

unsigned McuManager::SendData(char* data, unsigned bytes) { return core_->SendData(data, bytes); }

McuManager::MachineType McuManager::GetMachineType() {
  // Reflects only this moment; the library's thread may open or close the board right after.
  return core_->BoardOpen() ? MachineKovaloBoard : MachineUnknown;
}
