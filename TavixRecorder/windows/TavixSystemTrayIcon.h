// The program's icon in the notification area. Its menu starts and stops a
// recording, following the recording state, and does nothing while one of the
// recorder's dialogue windows is shown. It also shows the balloon messages
// that other parts send over the hub; on a desktop without a notification
// area they go to the desktop's notification service instead.
#pragma once

#include <memory>

#include <QObject>

#include "hub/FreeToStartGate.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "windows/ViewLifetime.h"

class QAction;
class QMenu;

namespace platform::ui {
class DesktopNotifier;
class TrayIcon;
}

class TavixSystemTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TavixSystemTrayIcon(std::shared_ptr<MvpManager> mvpManager);
  ~TavixSystemTrayIcon() override;

  void Start();

  void OnStartRecordAction();
  void OnStopRecordAction();

  void OnMVPShowTrayIconMsg(mvp::any value);
  void OnMVPControlMsg(mvp::any value);
  void OnMVPSentHidResponse(mvp::any value);

  QAction* StartAction() const { return _startAction; }
  QAction* StopAction() const { return _stopAction; }
  bool IsFree() const { return _isFree.IsFree(); }

 Q_SIGNALS:
  void signal_SentHidResponseWappre(MCUMsgType type);

 public Q_SLOTS:
  void slot_SentHidResponse(MCUMsgType type);

 private:
  // On the GUI thread: the balloon where there is a notification area now,
  // else a notice of the desktop's notification service.
  void ShowNotice(const QString& text);
  void OnNoticeDone(bool shown, const QString& failure);

  std::unique_ptr<platform::ui::TrayIcon> _trayIcon;
  std::shared_ptr<MvpManager> _mvpManager;
  // Counts the shown windows, so reports that cross on the hub's workers
  // cannot leave the menu locked or unlocked by mistake.
  FreeToStartGate _isFree;
  QMenu* _menu = nullptr;
  QAction* _startAction = nullptr;
  QAction* _stopAction = nullptr;
  // What the log has said: each change is told once, not every notice.
  bool _trayMissing = false;
  bool _notifierFailing = false;
  // Before the flags above in destruction: no answer of the service comes
  // after them.
  std::unique_ptr<platform::ui::DesktopNotifier> _notifier;
  ViewLifetime _lifetime;
};
