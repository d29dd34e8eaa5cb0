// Watches the free space of the recordings folder's volume while a recording
// runs and warns once per recording below 3 GB and below 1 GB. It never stops
// a recording itself; the tip window decides what a warning leads to.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"

struct HDDWatchDogOptions {
  // Free space in GB, -1.0 when it cannot be read; empty: the recordings
  // folder's (QueryMyDiskFreeSpace).
  std::function<double()> freeSpaceGB;
  std::chrono::milliseconds period{1000};
  // Where the tips go; empty: queued on the hub.
  HubPost post;
};

class HDDWatchDog {
 public:
  explicit HDDWatchDog(std::shared_ptr<MvpManager> mvpManager,
                       HDDWatchDogOptions options = HDDWatchDogOptions());
  ~HDDWatchDog();

  HDDWatchDog(const HDDWatchDog&) = delete;
  HDDWatchDog& operator=(const HDDWatchDog&) = delete;

  void Start();

  void OnMVPStartHDDWatch(mvp::any value);
  void OnMVPStopHDDWatch(mvp::any value);

  // One look at the free space; the watch runs it once per period.
  void HDDSpaceWatch();

 private:
  // The first look of a watch: a warning given before it is not repeated.
  void BeginWatch();
  // Logs a failing query once, when it starts failing, and once more when
  // it works again.
  double ReadFreeSpace();

  std::atomic<bool> _warnedLess3G{false};
  std::atomic<bool> _warnedLess1G{false};
  bool _queryFailing = false;  // the watch thread's own
  std::shared_ptr<MvpManager> _mvpManager;
  HDDWatchDogOptions _options;
  HubPort _port;
  PeriodicWorker _watch;
};
