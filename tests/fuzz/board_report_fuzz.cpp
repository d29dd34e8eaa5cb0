// Reports of the board's microcontroller, sent by the simulated board on the
// simulated HID bus and read by the board watchdog through the device
// library: any bytes of any length are read without harm, only a 64-byte
// report of the board's main command posts anything, and the report after
// it is still handled.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hid/sim_board.h"
#include "platform/log/logging.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"
#include "watchdogs/HidWatchDog.h"

namespace {

using namespace std::chrono_literals;
using platform::hid::SimBoard;

constexpr std::size_t kLongestReport = 1024;  // the device library's read buffer
constexpr auto kBound = 20s;

class WatchedBoard {
 public:
  WatchedBoard() {
    platform::hid::SetHidBus(bus_);
    HidWatchDogOptions options;
    options.heartbeatPeriod = std::chrono::hours(1);
    options.post = [this](MvpType type, mvp::any value) { OnPost(type, value); };
    McuManager::Options mcu;
    mcu.bus = bus_;
    mcu.ids = McuBoardIds{SimBoard::kVendorId, SimBoard::kProductId};
    mcu.rescanPeriod = 20ms;
    options.mcu = mcu;
    watchdog_ = std::make_shared<HidWatchDog>(hub_, options);
    watchdog_->Start();
    bus_->Plug(board_, SimBoard::Info());
    // The found sequence: five requests, the heartbeat, the last state.
    FUZZ_CHECK(board_->WaitForReports(7, kBound));
    Deliver({});
  }

  // The number of hub posts the report made.
  std::size_t Deliver(const platform::hid::Report& report) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t before = posts_;
    const std::string marker = "END" + std::to_string(++markers_);
    lock.unlock();
    if (!report.empty()) board_->SendRaw(report);
    FUZZ_CHECK(board_->SendReport(0x02, marker));
    lock.lock();
    FUZZ_CHECK(posted_.wait_for(lock, kBound, [&] { return lastSn_ == marker; }));
    board_->ClearReceived();
    return posts_ - before - 1;
  }

 private:
  void OnPost(MvpType type, const mvp::any& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    if (type == Model_Model_ReportSN) {
      if (const std::string* text = mvp::any_cast<std::string>(&value)) lastSn_ = *text;
    }
    posted_.notify_all();
  }

  fuzzing::ScratchLog log_{"board_report_fuzz"};
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  std::shared_ptr<platform::hid::SimHidBus> bus_ = std::make_shared<platform::hid::SimHidBus>();
  std::shared_ptr<SimBoard> board_ = std::make_shared<SimBoard>();
  std::shared_ptr<HidWatchDog> watchdog_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::size_t posts_ = 0;
  std::size_t markers_ = 0;
  std::string lastSn_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept to the end: the device library's thread outlives the last input.
  static WatchedBoard& board = *new WatchedBoard;
  if (size > kLongestReport) return 0;
  const platform::hid::Report report(data, data + size);
  const std::size_t posts = board.Deliver(report);
  const bool boardsCommand = size == SimBoard::kReportSize && data[1] == 0x2B;
  FUZZ_CHECK(posts == 0 || boardsCommand);
  return 0;
}
