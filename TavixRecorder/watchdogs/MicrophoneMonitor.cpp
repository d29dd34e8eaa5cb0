/*
 * Polls the microphone list on a periodic worker while a recording's microphone is watched. It
 * posts a tip when the microphone disappears and a tray message when it comes back. A hub start
 * message naming the microphone starts the worker, and a stop message ends it. Each started watch
 * carries its own Presence value, so only changes are reported.
 */
#include "watchdogs/MicrophoneMonitor.h"

#include <QString>
#include <thread>

#include "platform/log/logging.h"
#include "platform/mixta_capture/MicrophoneCapture.h"
#include "settings/Tools.h"

MicrophoneMonitor::MicrophoneMonitor(std::shared_ptr<MvpManager> mvpManager,
                                     MicrophoneMonitorOptions options)
    : _mvpManager(std::move(mvpManager)),
      _options(std::move(options)),
      _port(_mvpManager, _options.post) {}

// Stops the polling worker before the members its callback uses are destroyed.
MicrophoneMonitor::~MicrophoneMonitor() { _watch.Stop(); }

void MicrophoneMonitor::Start() {
  auto& presenter = *_mvpManager->_presenter;
  presenter.Subscribe(Model_Model_StartMonitoringMicrophone,
                      [this](mvp::any value) { OnMVPStartMonitoringMicrophone(value); });
  presenter.Subscribe(Model_Model_StopMonitoringMicrophone,
                      [this](mvp::any value) { OnMVPStopMonitoringMicrophone(value); });
  presenter.Subscribe(Model_View_ShowRecorderTipWindow,
                      [this](mvp::any value) { OnMVPMissingMicrophone(value); });
}

void MicrophoneMonitor::OnMVPStartMonitoringMicrophone(mvp::any value) {
  // Only a std::wstring value is accepted; the pointer form of any_cast yields null for any other
  // type.
  const auto* micId = mvp::any_cast<std::wstring>(&value);
  if (micId == nullptr) {
    TLOG(3) << "MVP参数错误，类型:" << mvp::held_type_name(value);
    return;
  }
  // The lambda holds a copy of the id and a fresh Presence::Initial, so each started watch reports
  // from scratch.
  const std::thread::id thread =
      _watch.Start("MicMonitor", _options.period,
                   [this, id = *micId, presence = Presence::Initial]() mutable {
                     MonitoringWork(id, &presence);
                   });
  TLOG(1) << "启动麦克风监控，监控麦克风ID：" << WideToUtf8(*micId) << " | ThreadID:" << thread;
}

void MicrophoneMonitor::OnMVPStopMonitoringMicrophone(mvp::any /*value*/) { _watch.Stop(); }

void MicrophoneMonitor::OnMVPMissingMicrophone(mvp::any value) {
  if (!mvp::holds<TavixRecorderTipsStates>(value)) {
    TLOG(3) << "mvp argument error:" << mvp::held_type_name(value);
  }
}

void MicrophoneMonitor::MonitoringWork(const std::wstring& micId, Presence* presence) {
  const bool present = IsPresent(micId);
  // Initial and Back both count as present. The first miss after either posts the tip; further
  // misses stay silent until the microphone returns.
  if (!present && *presence != Presence::Missing) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(MicrophoneDisConnect));
    TLOG(1) << "AsyncEmit:MvpType::Model_View_ShowRecorderTipWindow | "
               "argument:TavixRecorderTipsStates::MicrophoneDisConnect";
    TLOG(1) << "要监控的麦克风:" << WideToUtf8(micId) << "已经消失.";
    *presence = Presence::Missing;
  } else if (present && *presence == Presence::Missing) {
    // Our narrow texts are UTF-8 whatever the locale says.
    _port.Post(Model_View_ShowTrayIconMsg, mvp::any(QString::fromUtf8("麦克风连接已经恢复")));
    TLOG(1) << "AsyncEmit:MvpType::Model_View_ShowTrayIconMsg | argument:麦克风连接已经恢复";
    TLOG(1) << "要监控的麦克风:" << WideToUtf8(micId) << "已经恢复.";
    *presence = Presence::Back;
  }
}

bool MicrophoneMonitor::IsPresent(const std::wstring& micId) const {
  // Each call lists the microphones afresh; a listMicrophones hook, when set, replaces the
  // library's list.
  const std::list<MicrophoneDevice> microphones =
      _options.listMicrophones ? _options.listMicrophones() : MicrophoneCapture::GetMicrophones();
  for (const auto& microphone : microphones) {
    // Ids must match exactly.
    if (microphone.id == micId) return true;
  }
  return false;
}
