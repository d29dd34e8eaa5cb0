/*
 * Shows the recorder's icon in the notification area with a start and a stop action, and ties both
 * to the hub. Start subscribes three handlers, each wrapped by the view's lifetime so that none
 * reaches the object once the destructor has ended it. A menu click sends requests to the hub only
 * while the gate reports free, and control messages from the hub feed that gate. Device replies
 * and notice text come in on hub workers and cross to the GUI thread through queued calls, which
 * then switch the enabled action or show the notice.
 */
#include "windows/TavixSystemTrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include "platform/log/logging.h"
#include "platform/ui/desktop_notifier.h"
#include "platform/ui/tray_icon.h"
#include "windows/WindowArtwork.h"

TavixSystemTrayIcon::TavixSystemTrayIcon(std::shared_ptr<MvpManager> mvpManager)
    : QObject(nullptr),
      _trayIcon(platform::ui::CreateTrayIcon()),
      _mvpManager(std::move(mvpManager)),
      _notifier(platform::ui::CreateDesktopNotifier()) {
  // The resource bundle is registered before the icon path below names one of its pictures.
  LoadWindowArtwork();
  _trayIcon->SetIcon(QIcon(QStringLiteral(":/TavixRecorder/PicResources/TavixRecorder/appicon32.png")));

  // The menu has no parent, so the destructor deletes it; the two actions are its children and are
  // deleted with it.
  _menu = new QMenu();
  _startAction = new QAction(QStringLiteral("开始录制"), _menu);
  connect(_startAction, &QAction::triggered, this, [this] { OnStartRecordAction(); });
  _stopAction = new QAction(QStringLiteral("结束录制"), _menu);
  connect(_stopAction, &QAction::triggered, this, [this] { OnStopRecordAction(); });
  _menu->addAction(_startAction);
  _menu->addAction(_stopAction);
  _trayIcon->SetContextMenu(_menu);
  _trayIcon->SetVisible(true);

  // The menu starts idle, offering only start, until a device reply reports that recording began.
  _startAction->setEnabled(true);
  _stopAction->setEnabled(false);

  // Queued, so slot_SentHidResponse runs on this object's thread even when a hub worker emits the
  // signal; Qt needs MCUMsgType registered to copy it into the queued call.
  connect(this, &TavixSystemTrayIcon::signal_SentHidResponseWappre, this,
          &TavixSystemTrayIcon::slot_SentHidResponse, Qt::QueuedConnection);
  qRegisterMetaType<MCUMsgType>("MCUMsgType");
}

TavixSystemTrayIcon::~TavixSystemTrayIcon() {
  // The lifetime is ended first, so no hub handler enters while the notifier, the tray icon and
  // the menu are torn down.
  _lifetime.End();
  _notifier.reset();
  _trayIcon.reset();
  delete _menu;
}

void TavixSystemTrayIcon::Start() {
  auto presenter = _mvpManager->_presenter;
  presenter->Subscribe(Model_View_ShowTrayIconMsg, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPShowTrayIconMsg(std::move(value));
                       }));
  presenter->Subscribe(View_ViewModel_ControlMsg, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPControlMsg(std::move(value));
                       }));
  presenter->Subscribe(Model_Model_SentMCUResponse, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPSentHidResponse(std::move(value));
                       }));
}

void TavixSystemTrayIcon::OnStartRecordAction() {
  // A click while the gate is busy sends nothing to the hub.
  if (!_isFree.IsFree()) return;
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_RequestStartRecord, nullptr);
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecorderStart, TrayMenu);
}

void TavixSystemTrayIcon::OnStopRecordAction() {
  if (!_isFree.IsFree()) return;
  // One stop request with the ask-to-save value, then two stop reports, one with each source
  // value.
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_RequestStopRecord, AskToSave);
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, TrayMenu);
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, ManualControl);
}

void TavixSystemTrayIcon::OnMVPControlMsg(mvp::any value) {
  // The gate reads the value itself; a value it rejects is only logged.
  if (!_isFree.Apply(value)) {
    TLOG(1) << "MVP参数错误，类型:" << mvp::held_type_name(value);
  }
}

void TavixSystemTrayIcon::OnMVPSentHidResponse(mvp::any value) {
  if (!mvp::holds<MCUMsgType>(value)) {
    TLOG(1) << "MVP参数错误，类型:" << mvp::held_type_name(value);
    return;
  }
  Q_EMIT signal_SentHidResponseWappre(mvp::any_cast<MCUMsgType>(value));
}

void TavixSystemTrayIcon::OnMVPShowTrayIconMsg(mvp::any value) {
  if (!mvp::holds<QString>(value)) return;
  const QString text = mvp::any_cast<QString>(value);
  // The text is copied into the lambda and shown later on the GUI thread, because this handler may
  // run on a hub worker.
  QMetaObject::invokeMethod(this, [this, text] { ShowNotice(text); }, Qt::QueuedConnection);
}

void TavixSystemTrayIcon::ShowNotice(const QString& text) {
  TLOG(1) << "Notice on the tray icon: " << text.toStdString();
  const QString title = QStringLiteral("TavixRecorder");
  // Availability is checked on every notice, so a notification area that appears or vanishes later
  // is followed; the flag only keeps the log to one line per change.
  if (_trayIcon->IsAvailable()) {
    if (_trayMissing) {
      TLOG(1) << "A notification area is there again: notices show on the tray icon.";
      _trayMissing = false;
    }
    _trayIcon->ShowMessage(title, text, QSystemTrayIcon::Information, 10000);
    return;
  }
  if (!_trayMissing) {
    TLOG(2) << "No notification area on this desktop: notices go to the desktop's notification "
               "service.";
    _trayMissing = true;
  }
  // The outcome comes back through OnNoticeDone, which only updates the log flag.
  _notifier->Notify(title, text, QSystemTrayIcon::Information, 10000,
                    [this](bool shown, const QString& failure) { OnNoticeDone(shown, failure); });
}

void TavixSystemTrayIcon::OnNoticeDone(bool shown, const QString& failure) {
  // A shown notice clears the flag, so the next failure is logged again.
  if (shown) {
    _notifierFailing = false;
    return;
  }
  if (!_notifierFailing) {
    TLOG(2) << "Notice not shown: no desktop notification service answers ("
            << failure.toStdString() << ").";
    _notifierFailing = true;
  }
}

void TavixSystemTrayIcon::slot_SentHidResponse(MCUMsgType type) {
  // Any other reply type leaves both actions as they are.
  if (type == ResponseStartRecorder) {
    _startAction->setEnabled(false);
    _stopAction->setEnabled(true);
  } else if (type == ResponseStopRecorder) {
    _startAction->setEnabled(true);
    _stopAction->setEnabled(false);
  }
}
