#include "watchdogs/HDDWatchDog.h"

#include <string>
#include <thread>
#include <vector>

#include "platform/log/logging.h"
#include "settings/Tools.h"

namespace {
constexpr double kLowSpaceGB = 3.0;
constexpr double kFullSpaceGB = 1.0;
}  // namespace

HDDWatchDog::HDDWatchDog(std::shared_ptr<MvpManager> mvpManager, HDDWatchDogOptions options)
    : _mvpManager(std::move(mvpManager)),
      _options(std::move(options)),
      _port(_mvpManager, _options.post) {}

HDDWatchDog::~HDDWatchDog() { _watch.Stop(); }

void HDDWatchDog::Start() {
  _mvpManager->_presenter->Subscribe(Model_Model_StartHDDWatch,
                                     [this](mvp::any value) { OnMVPStartHDDWatch(value); });
  _mvpManager->_presenter->Subscribe(Model_Model_StopHDDWatch,
                                     [this](mvp::any value) { OnMVPStopHDDWatch(value); });
  TLOG(1) << "连接HDDWatchDog.";
}

void HDDWatchDog::OnMVPStartHDDWatch(mvp::any /*value*/) {
  // Start ends a watch still running first, so the warnings belong to the
  // watch's own thread.
  const std::thread::id thread = _watch.Start(
      "HDDWatchDog", _options.period,
      [this, firstLook = true]() mutable {
        if (firstLook) {
          firstLook = false;
          BeginWatch();
        }
        HDDSpaceWatch();
      },
      [] { TLOG(1) << "结束磁盘空间检测任务."; });
  TLOG(1) << "磁盘剩余空间检测线程启动.ThreadID:" << thread;
}

void HDDWatchDog::OnMVPStopHDDWatch(mvp::any /*value*/) {
  TLOG(1) << "结束线程";
  _watch.Stop();
  TLOG(1) << "结束线程成功";
}

void HDDWatchDog::BeginWatch() {
  TLOG(1) << "开始执行磁盘空间检测任务.";
  _warnedLess1G = false;
  _queryFailing = false;
  // The user was already warned before this recording started.
  _warnedLess3G = ReadFreeSpace() < kLowSpaceGB;
}

void HDDWatchDog::HDDSpaceWatch() {
  const double freeSpace = ReadFreeSpace();
  if (freeSpace < kFullSpaceGB && !_warnedLess1G) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess1G));
    _warnedLess1G = true;
    // A low-space tip after the full-disk tip would ask the user to go on
    // with a recording the full-disk tip has just ended.
    _warnedLess3G = true;
    TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
            << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess1G"
            << " | DiskFreeSpace(GB):" << freeSpace;
  } else if (freeSpace < kLowSpaceGB && !_warnedLess3G) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess3G));
    _warnedLess3G = true;
    TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
            << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess3G"
            << " | DiskFreeSpace(GB):" << freeSpace;
  } else {
    TLOG(0) << "DiskFreeSpace(GB):" << freeSpace;
  }
}

double HDDWatchDog::ReadFreeSpace() {
  std::vector<std::string> failure;
  const double freeSpace =
      _options.freeSpaceGB ? _options.freeSpaceGB() : QueryMyDiskFreeSpace(&failure);
  const bool failing = freeSpace < 0.0;
  if (failing != _queryFailing) {
    _queryFailing = failing;
    for (const std::string& line : failure) TLOG(3) << line;
    if (!failing) TLOG(1) << "the free space can be read again | DiskFreeSpace(GB):" << freeSpace;
  }
  return freeSpace;
}
