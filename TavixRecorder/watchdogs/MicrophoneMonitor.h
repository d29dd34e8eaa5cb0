// Watches, while a recording runs, whether its microphone is still present:
// a disappearance raises the disconnect tip, a return a tray message. The
// recording goes on either way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "platform/mixta_capture/MicrophoneDevice.h"

struct MicrophoneMonitorOptions {
  // The microphones present now; empty: the microphone library's list.
  std::function<std::list<MicrophoneDevice>()> listMicrophones;
  std::chrono::milliseconds period{250};
  // Where the tip and the tray message go; empty: queued on the hub.
  std::function<void(MvpType, mvp::any)> post;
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

  void MonitoringWork(std::wstring micId);

 private:
  enum class Presence { Initial, Missing, Back };

  // Needs _handlerMutex held.
  void StopWatchLocked();

  bool IsPresent(const std::wstring& micId) const;
  void Post(MvpType id, mvp::any value) const;

  std::shared_ptr<MvpManager> _mvpManager;
  MicrophoneMonitorOptions _options;
  std::thread _watchThread;
  std::atomic<bool> _running{false};

  // Start and stop may arrive on two hub workers at once.
  std::mutex _handlerMutex;
  // Lets a stop cut the watch's sleep short.
  std::mutex _sleepMutex;
  std::condition_variable _wake;
};
