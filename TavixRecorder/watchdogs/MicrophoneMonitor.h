// Watches, while a recording runs, whether its microphone is still present:
// a disappearance raises the disconnect tip, a return a tray message. The
// recording goes on either way.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"
#include "platform/mixta_capture/MicrophoneDevice.h"

struct MicrophoneMonitorOptions {
  // The microphones present now; empty: the microphone library's list.
  std::function<std::list<MicrophoneDevice>()> listMicrophones;
  std::chrono::milliseconds period{250};
  // Where the tip and the tray message go; empty: queued on the hub.
  HubPost post;
};

class MicrophoneMonitor {
 public:
  explicit MicrophoneMonitor(std::shared_ptr<MvpManager> mvpManager,
                             MicrophoneMonitorOptions options = MicrophoneMonitorOptions());
  ~MicrophoneMonitor();

  MicrophoneMonitor(const MicrophoneMonitor&) = delete;
  MicrophoneMonitor& operator=(const MicrophoneMonitor&) = delete;

  void Start();

  void OnMVPStartMonitoringMicrophone(mvp::any value);
  void OnMVPStopMonitoringMicrophone(mvp::any value);
  // Only checks the value: a microphone plugged in while the no-microphone
  // tip shows does not move the tip on; the user answers it.
  void OnMVPMissingMicrophone(mvp::any value);

 private:
  enum class Presence { Initial, Missing, Back };

  // One look at the list; the watch runs it once per period.
  void MonitoringWork(const std::wstring& micId, Presence* presence);
  bool IsPresent(const std::wstring& micId) const;

  std::shared_ptr<MvpManager> _mvpManager;
  MicrophoneMonitorOptions _options;
  HubPort _port;
  PeriodicWorker _watch;
};
