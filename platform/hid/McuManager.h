// The board maker's device library: finds the microcontroller of the
// interactive board on the HID bus, hands each report it sends to the
// receive callback and writes reports to it.
//
// Callbacks run on the library's own thread, one at a time. Once Stop() or
// the destructor has returned, none is running and none follows (but for a
// callback that itself destroys the manager: it finishes, and is the last).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devlink_export.h"
#include "platform/hid/hid_bus.h"
#include "platform/log/log_record.h"

// The library's log lines join the caller's log; null silences the library.
DEVLINK_EXPORT void SetLibMcuManagerLogCallback(LogCallback callback);

struct McuBoardIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

class DEVLINK_EXPORT McuManager {
 public:
  enum MachineType { MachineUnknown = 0, MachineKovaloBoard = 1 };

  struct Options {
    std::shared_ptr<platform::hid::HidBus> bus;
    // The board's ids; none: no board is looked for.
    std::optional<McuBoardIds> ids;
    // How often the bus is searched while no board is open, besides arrivals.
    std::chrono::milliseconds rescanPeriod{2000};
  };

  // The process's bus; the configured ids, or on the simulated bus (without
  // configured ids) the simulated board's.
  static Options DefaultOptions(std::optional<McuBoardIds> configuredIds);

  // DefaultOptions without configured ids.
  McuManager();
  explicit McuManager(Options options);
  ~McuManager();

  McuManager(const McuManager&) = delete;
  McuManager& operator=(const McuManager&) = delete;

  // Called once per report from the board, with its bytes and their count.
  void SetOnRecvDataCallback(std::function<void(const char*, unsigned)> callback);
  // Called each time the board is found (at start and after re-plugging);
  // reports can be sent from then on.
  void SetOnFindKovaloDevCallback(std::function<void()> callback);

  // Hot-plug notices of any HID device (from AttachNotifier).
  void OnAnyHidDevAdd(const std::string& device);
  void OnAnyHidDevRemove(const std::string& device);

  // Begins looking for the board: true once it is looking (false without the
  // board's ids). A second call changes nothing.
  bool Start();
  // Ends looking and reading and closes the board.
  void Stop();

  // Writes one report to the board; the bytes written, 0 without a board or
  // on failure. Safe from several threads.
  unsigned SendData(char* data, unsigned bytes);

  // MachineKovaloBoard while the board is open.
  MachineType GetMachineType();

 private:
  class Core;
  std::shared_ptr<Core> core_;
};
