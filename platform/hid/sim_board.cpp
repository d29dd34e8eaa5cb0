/*
 * Simulates the board's microcontroller as a SimHidDevice: each host write arrives in OnWrite,
 * which may fail or hold it, records it, calls the observer and lets Answer reply through
 * SendInput. The test controls share mutex_ with the recorded reports, and the condition variable
 * changed_ wakes the waits for a stall, for a report count and for a stall's release. Replies and
 * button presses are built by MakeReport and return false while nothing carries them.
 */
#include "platform/hid/sim_board.h"

#include <algorithm>

namespace platform::hid {

namespace {
constexpr uint8_t kReportId = 0xFB;
constexpr uint8_t kMainCommand = 0x2B;
}  // namespace

// The path stays empty; SimHidBus::Plug fills it in.
HidDeviceInfo SimBoard::Info() {
  HidDeviceInfo info;
  info.vendorId = kVendorId;
  info.productId = kProductId;
  info.releaseNumber = 0x0100;
  info.usagePage = 0xFF00;
  info.usage = 0x01;
  info.interfaceNumber = 0;
  return info;
}

SimBoard::SimBoard() = default;

// Wakes a write held in OnWrite, whose wait also ends on ending_ without ReleaseStall.
SimBoard::~SimBoard() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
  changed_.notify_all();
}

void SimBoard::SetTexts(const Texts& texts) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_ = texts;
}

// Byte 4 stays zero. For example, sub 0x02 with "SIMBOARD0001" puts 12 in byte 3 and the twelve
// bytes at 5..16; a 70-byte payload is cut to 59 and ends at byte 63.
Report SimBoard::MakeReport(uint8_t sub, const std::string& payload) {
  Report report(kReportSize, 0);
  const std::size_t length = std::min(payload.size(), kMaxPayload);
  report[0] = kReportId;
  report[1] = kMainCommand;
  report[2] = sub;
  report[3] = static_cast<uint8_t>(length);
  std::copy_n(payload.begin(), length, report.begin() + 5);
  return report;
}

// Both send an input report with an empty payload; they return false while the board is not
// plugged in.
bool SimBoard::PressStart() { return SendReport(0x81); }
bool SimBoard::PressStop() { return SendReport(0x80); }

bool SimBoard::SendReport(uint8_t sub, const std::string& payload) {
  return SendInput(MakeReport(sub, payload));
}

bool SimBoard::SendRaw(const Report& report) { return SendInput(report); }

// Replaces any count left; zero or a negative count fails nothing.
void SimBoard::FailNextWrites(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_ = count;
}

int SimBoard::RefusedWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

int SimBoard::WritesStillToFail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

void SimBoard::StallNextWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  // released_ is reset, so an earlier ReleaseStall does not let this stall through at once.
  stallNext_ = true;
  released_ = false;
}

void SimBoard::ReleaseStall() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  stallNext_ = false;
  changed_.notify_all();
}

bool SimBoard::WaitUntilStalled(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // stalled_ is true only while a write actually waits; the result is false on timeout.
  return changed_.wait_for(lock, timeout, [this] { return stalled_; });
}

std::vector<SimBoard::Received> SimBoard::ReceivedReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<uint8_t> SimBoard::ReceivedSubCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> subs;
  // A report shorter than 3 bytes gives 0.
  for (const auto& item : received_) subs.push_back(item.report.size() > 2 ? item.report[2] : 0);
  return subs;
}

void SimBoard::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool SimBoard::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts every report since the last ClearReceived, so clear first to wait for new ones only.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void SimBoard::SetOnReceived(std::function<void(const Report&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

int SimBoard::OnWrite(const Report& report) {
  std::function<void(const Report&)> observer;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Failures are checked before the stall, so a refused write is neither held nor recorded nor
    // answered, and the pending stall falls to the next write that gets through.
    if (failures_ > 0) {
      --failures_;
      ++refused_;
      return -1;
    }
    if (stallNext_) {
      stallNext_ = false;
      stalled_ = true;
      changed_.notify_all();
      // The wait releases mutex_, so other threads can call ReleaseStall or read state while the
      // host's write blocks here.
      changed_.wait(lock, [this] { return released_ || ending_; });
      stalled_ = false;
    }
    received_.push_back({report, std::chrono::steady_clock::now()});
    changed_.notify_all();
    // The observer is copied under the lock and called outside it, so it may call back into the
    // board.
    observer = observer_;
  }
  if (observer) observer(report);
  // The reply is sent on the host's writing thread before Write returns, so it is already queued
  // for open handles when Write completes.
  Answer(report);
  return static_cast<int>(report.size());
}

void SimBoard::Answer(const Report& report) {
  // Only byte 1 and the sub-command are checked; byte 0 is not.
  if (report.size() < 3 || report[1] != kMainCommand) return;
  const uint8_t sub = report[2];
  Texts texts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The texts are copied under the lock, so a concurrent SetTexts cannot change them mid-reply.
    texts = texts_;
  }
  switch (sub) {
    case 0x01: SendReport(0x02, texts.sn); break;
    case 0x03: SendReport(0x04, texts.devType); break;
    case 0x05: SendReport(0x06, texts.androidVersion); break;
    case 0x07: SendReport(0x08, texts.mcuVersion); break;
    case 0x13: SendReport(0x14, texts.productType); break;
    default:
      // For example, sub 0x85 gets an empty 0x87 reply; sub 0x80 or 0x81 gets none.
      if (sub >= 0x82 && sub <= 0x88) SendReport(0x87);
      break;
  }
}

}  // namespace platform::hid
