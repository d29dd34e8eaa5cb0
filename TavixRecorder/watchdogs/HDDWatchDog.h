// Watches the free space of the recordings folder's volume while a recording
// runs and warns once per recording below 3 GB and below 1 GB. It never stops
// a recording itself; the tip window decides what a warning leads to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"

struct HDDWatchDogOptions {
  // Free space in GB, -1.0 when it cannot be read; empty: GetMyDiskFreeSpace.
  std::function<double()> freeSpaceGB;
  std::chrono::milliseconds period{1000};
  // Where the tips go; empty: queued on the hub.
  std::function<void(MvpType, mvp::any)> post;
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

  void HDDSpaceWatch();

 private:
  // Both need _handlerMutex held.
  void StopWatchLocked();
  void StartWatchLocked();

  double ReadFreeSpace() const;
  void Post(MvpType id, mvp::any value) const;

  std::thread _watchThread;
  std::atomic<bool> _running{false};
  std::atomic<bool> _warnedLess3G{false};
  std::atomic<bool> _warnedLess1G{false};
  std::shared_ptr<MvpManager> _mvpManager;
  HDDWatchDogOptions _options;

  // Start and stop may arrive on two hub workers at once.
  std::mutex _handlerMutex;
  // Lets a stop cut the watch's sleep short.
  std::mutex _sleepMutex;
  std::condition_variable _wake;
};
