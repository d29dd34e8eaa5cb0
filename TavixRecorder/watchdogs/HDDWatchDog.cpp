#include "watchdogs/HDDWatchDog.h"

#include "platform/log/logging.h"
#include "settings/Tools.h"

namespace {
constexpr double kLowSpaceGB = 3.0;
constexpr double kFullSpaceGB = 1.0;
}  // namespace

HDDWatchDog::HDDWatchDog(std::shared_ptr<MvpManager> mvpManager, HDDWatchDogOptions options)
    : _mvpManager(std::move(mvpManager)), _options(std::move(options)) {}

HDDWatchDog::~HDDWatchDog() {
  std::lock_guard<std::mutex> lock(_handlerMutex);
  StopWatchLocked();
}

void HDDWatchDog::Start() {
  _mvpManager->_presenter->Subscribe(Model_Model_StartHDDWatch,
                                     [this](mvp::any value) { OnMVPStartHDDWatch(value); });
  _mvpManager->_presenter->Subscribe(Model_Model_StopHDDWatch,
                                     [this](mvp::any value) { OnMVPStopHDDWatch(value); });
  TLOG(1) << "连接HDDWatchDog.";
}

void HDDWatchDog::OnMVPStartHDDWatch(mvp::any /*value*/) {
  std::lock_guard<std::mutex> lock(_handlerMutex);
  StopWatchLocked();
  StartWatchLocked();
}

void HDDWatchDog::OnMVPStopHDDWatch(mvp::any /*value*/) {
  TLOG(1) << "结束线程";
  std::lock_guard<std::mutex> lock(_handlerMutex);
  StopWatchLocked();
  TLOG(1) << "结束线程成功";
}

void HDDWatchDog::StopWatchLocked() {
  {
    std::lock_guard<std::mutex> sleepLock(_sleepMutex);
    _running = false;
  }
  _wake.notify_all();
  if (_watchThread.joinable()) _watchThread.join();
}

void HDDWatchDog::StartWatchLocked() {
  _running = true;
  _warnedLess3G = false;
  _warnedLess1G = false;
  _watchThread = std::thread(&HDDWatchDog::HDDSpaceWatch, this);
  TLOG(1) << "磁盘剩余空间检测线程启动.ThreadID:" << _watchThread.get_id();
}

void HDDWatchDog::HDDSpaceWatch() {
  TLOG(1) << "开始执行磁盘空间检测任务.";
  // The user was already warned before this recording started.
  if (ReadFreeSpace() < kLowSpaceGB) _warnedLess3G = true;

  while (_running) {
    const double freeSpace = ReadFreeSpace();
    if (freeSpace < kFullSpaceGB && !_warnedLess1G) {
      Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess1G));
      _warnedLess1G = true;
      // A low-space tip after the full-disk tip would ask the user to go on
      // with a recording the full-disk tip has just ended.
      _warnedLess3G = true;
      TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
              << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess1G"
              << " | DiskFreeSpace(GB):" << freeSpace;
    } else if (freeSpace < kLowSpaceGB && !_warnedLess3G) {
      Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess3G));
      _warnedLess3G = true;
      TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
              << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess3G"
              << " | DiskFreeSpace(GB):" << freeSpace;
    } else {
      TLOG(0) << "DiskFreeSpace(GB):" << freeSpace;
    }
    std::unique_lock<std::mutex> sleepLock(_sleepMutex);
    _wake.wait_for(sleepLock, _options.period, [this] { return !_running; });
  }
  TLOG(1) << "结束磁盘空间检测任务.";
}

double HDDWatchDog::ReadFreeSpace() const {
  return _options.freeSpaceGB ? _options.freeSpaceGB() : GetMyDiskFreeSpace();
}

void HDDWatchDog::Post(MvpType id, mvp::any value) const {
  if (_options.post) {
    _options.post(id, std::move(value));
  } else {
    _mvpManager->_presenter->AsyncEmit(id, std::move(value));
  }
}
