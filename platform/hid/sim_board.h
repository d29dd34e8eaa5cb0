// A simulated interactive board's microcontroller on the simulated HID bus.
//
// It speaks the board's 64-byte reports: [0] 0xFB report id, [1] '+' (0x2B),
// [2] sub-command, [3] payload length, [5..63] payload. It answers the
// information requests 0x01/0x03/0x05/0x07/0x13 with 0x02/0x04/0x06/0x08/0x14
// and its texts, acknowledges state reports and heartbeats (0x82..0x88) with
// 0x87, presses its record button (0x81 start, 0x80 stop) and sends any raw
// report a test wants. It records every report it accepts, and can fail the
// host's next writes or hold one write until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/sim_hid_bus.h"
#include "tavix_platform_hid_export.h"

namespace platform::hid {

class TAVIX_PLATFORM_HID_EXPORT SimBoard : public SimHidDevice {
 public:
  static constexpr uint16_t kVendorId = 0x2F7A;
  static constexpr uint16_t kProductId = 0x0B01;
  static constexpr std::size_t kReportSize = 64;
  static constexpr std::size_t kMaxPayload = 59;

  // The ids above, a vendor-defined usage page.
  static HidDeviceInfo Info();

  struct Texts {
    std::string sn = "SIMBOARD0001";
    std::string devType = "TB-86";
    std::string androidVersion = "11";
    std::string mcuVersion = "1.0.3";
    std::string productType = "SimBoard";
  };

  SimBoard();
  ~SimBoard() override;

  void SetTexts(const Texts& texts);

  // A 64-byte report: 0xFB, 0x2B, sub, payload length, 0, payload (cut to 59).
  static Report MakeReport(uint8_t sub, const std::string& payload = std::string());

  bool PressStart();  // 0x81
  bool PressStop();   // 0x80
  bool SendReport(uint8_t sub, const std::string& payload = std::string());
  bool SendRaw(const Report& report);

  // The host's next `count` writes fail (-1) and are not recorded.
  void FailNextWrites(int count);
  // Writes failed so far, and how many more will fail.
  int RefusedWrites() const;
  int WritesStillToFail() const;
  // The host's next write waits in OnWrite until ReleaseStall() (or the
  // board's end), then is taken.
  void StallNextWrite();
  void ReleaseStall();
  // True once a write is held; waits at most `timeout`.
  bool WaitUntilStalled(std::chrono::milliseconds timeout);

  struct Received {
    Report report;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Received> ReceivedReports() const;
  // Byte 2 of each accepted report.
  std::vector<uint8_t> ReceivedSubCommands() const;
  void ClearReceived();
  // True once `count` reports were accepted in all; waits at most `timeout`.
  bool WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called with each accepted report, before the board answers it.
  void SetOnReceived(std::function<void(const Report&)> observer);

  int OnWrite(const Report& report) override;

 private:
  void Answer(const Report& report);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Texts texts_;
  int failures_ = 0;
  int refused_ = 0;
  bool stallNext_ = false;
  bool stalled_ = false;
  bool released_ = false;
  bool ending_ = false;
  std::vector<Received> received_;
  std::function<void(const Report&)> observer_;
};

}  // namespace platform::hid
