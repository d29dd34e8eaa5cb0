// Talks to the microcontroller of the interactive board: its record button
// becomes start and stop requests on the hub, its answers about itself become
// reports for the usage analytics, and the board hears the recording state,
// an acknowledgement of each press and a heartbeat.
//
// Reports to the board leave from the heartbeat thread only, in the order
// they were asked for, so no hub handler or GUI thread waits on a slow USB
// write; the device library's thread sends the requests made when the board
// is found.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hub/FreeToStartGate.h"
#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"
#include "platform/clock/clock.h"
#include "platform/hid/McuManager.h"

struct HidWatchDogOptions {
  std::chrono::milliseconds heartbeatPeriod{2000};
  // The heartbeat's time; null: the steady clock. Outlives the watchdog.
  platform::clock::Clock* clock = nullptr;
  HubPost post;
  // The device library's set-up; empty: the process's bus and the board ids
  // of the INI ("McuVendorId", "McuProductId").
  std::optional<McuManager::Options> mcu;
};

class HidWatchDog : public std::enable_shared_from_this<HidWatchDog> {
 public:
  explicit HidWatchDog(std::shared_ptr<MvpManager> mvpManager,
                       HidWatchDogOptions options = HidWatchDogOptions());
  // Stops as Stop does.
  ~HidWatchDog();

  HidWatchDog(const HidWatchDog&) = delete;
  HidWatchDog& operator=(const HidWatchDog&) = delete;

  // Needs a shared owner. A second call is logged and ignored.
  void Start();
  // Stops the device library (its thread ends: no callback after), then the
  // heartbeat. A callback holds the watchdog while it runs, so an owner that
  // lets go without this may leave its end to the library's thread, after
  // what the watchdog uses is gone. Idempotent.
  void Stop();

  void InitCallback();
  void HidRecvDataHandle(const char* data, int length);
  void HidFindKovaloDeviceHandle();

  void OnMVPSentMCUResponse(mvp::any value);
  void OnMVPControlMsg(mvp::any value);

  // One state report, tried up to five times; true when sent.
  bool SentMCUResponse(const MCUMsgType& type);
  void SentBaseInfoRequest();

  // One round of the heartbeat thread: the queued state reports in order,
  // then, on its schedule, the heartbeat.
  void SendHeartbeatWork(PeriodicWorker::Round round);

 private:
  void HidRequestEndRecorderHandle();
  void HidRequestBeginRecorderHandle();
  void HidMsgAckHandle();
  void HidResponseSnHandle(const std::string& text);
  void HidResponseDevtypeHandle(const std::string& text);
  void HidResponseAndroidVersionHandle(const std::string& text);
  void HidResponseMcuVersionHandle(const std::string& text);
  void HidResponseProductTypeHandle(const std::string& text);

  // Hands a state report to the heartbeat thread.
  void QueueReport(MCUMsgType type);
  bool SendReport(unsigned char sub);
  void SendHeartbeat();

  std::shared_ptr<McuManager> _mcuManager;
  PeriodicWorker _heartbeat;
  FreeToStartGate _isFree;
  std::shared_ptr<MvpManager> _mvpManager;
  // Written by the device library's thread only.
  std::string _sn;
  std::string _devType;
  std::string _androidVersion;
  std::string _mcuVersion;
  std::atomic<MCUMsgType> _mcuMsgType{ResponseButtonMsg};

  HidWatchDogOptions _options;
  HubPort _port;
  std::atomic<bool> _started{false};
  int _insertCallbackId = 0;
  int _removeCallbackId = 0;
  // The heartbeat thread only.
  bool _heartbeatFailing = false;

  std::mutex _queueMutex;
  std::deque<MCUMsgType> _pendingReports;
};
