/*
 * Builds the process's tray icon and keeps its balloons off a locked screen. CreateTrayIcon tries
 * a test factory first, then the recording icon under simulation, and otherwise makes a Qt system
 * tray icon wrapped in BalloonsHeldWhileLocked on the process's top layer. The wrapper shows a
 * balloon at once while the layer says unlocked and otherwise keeps it in held_. LockChanged runs
 * through the lock watch: it takes a shown balloon off as a lock arrives and shows the held one
 * once the lock ends. shown_ and held_ are the state that ShowMessage, HideMessage and LockChanged
 * share.
 */
#include "platform/ui/tray_icon.h"

#include <mutex>

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "platform/backend/simulation.h"
#include "platform/log/logging.h"
#include "platform/ui/top_layer.h"

namespace platform::ui {
namespace {

// Guards g_factory, which tests may set while icons are being created.
std::mutex g_mutex;
std::function<std::unique_ptr<TrayIcon>()> g_factory;

class SystemTrayIcon : public TrayIcon {
 public:
  bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void SetIcon(const QIcon& icon) override { icon_.setIcon(icon); }
  void SetContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
  void SetVisible(bool visible) override { icon_.setVisible(visible); }
  void ShowMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                   int milliseconds) override {
    icon_.showMessage(title, text, icon, milliseconds);
  }
  bool HideMessage() override {
    // Qt draws the balloon as a top-level window of its own class where
    // the notification area does not show notices itself.
    bool hidden = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Only visible balloons count, so the result says whether something was really taken off the
      // screen.
      if (widget->isVisible() && widget->inherits("QBalloonTip")) {
        widget->hide();
        hidden = true;
      }
    }
    return hidden;
  }

 private:
  QSystemTrayIcon icon_;
};

}  // namespace

void BalloonsHeldWhileLocked::ShowMessage(const QString& title, const QString& text,
                                          QSystemTrayIcon::MessageIcon icon, int milliseconds) {
  // The watch is made on the first balloon and kept for the object's life, so LockChanged runs on
  // every lock change after that, even with no balloon up.
  if (!watch_) watch_ = layer_.WatchLock([this] { LockChanged(); });
  const TrayMessage message{title, text, icon, milliseconds};
  if (!layer_.ScreenLocked()) {
    shown_ = message;
    icon_->ShowMessage(title, text, icon, milliseconds);
    return;
  }
  TLOG(1) << "Balloon held while the screen is locked: " << text.toStdString();
  // Only the newest held balloon is kept; an earlier held one is overwritten.
  held_ = message;
}

bool BalloonsHeldWhileLocked::HideMessage() {
  // Cleared first, so a later lock does not hold again a balloon the caller dismissed.
  shown_.reset();
  return icon_->HideMessage();
}

void BalloonsHeldWhileLocked::LockChanged() {
  if (layer_.ScreenLocked()) {
    // A balloon is held only when HideMessage reports it was really on the screen; one that
    // already timed out gives false and is dropped.
    if (shown_ && icon_->HideMessage()) {
      TLOG(1) << "Balloon taken off the screen as it locks: " << shown_->text.toStdString();
      // A balloon already held arrived after the one on the screen, so it is the one kept.
      if (!held_) held_ = shown_;
    }
    // Cleared whether or not hiding worked, so a later lock does not try to hide it again.
    shown_.reset();
    return;
  }
  if (!held_) return;
  const TrayMessage message = *held_;
  // Cleared before showing, so the balloon is shown once; it then becomes shown_, so a new lock
  // can take it off again.
  held_.reset();
  TLOG(1) << "Balloon shown now that the screen is unlocked: " << message.text.toStdString();
  shown_ = message;
  icon_->ShowMessage(message.title, message.text, message.icon, message.milliseconds);
}

std::unique_ptr<TrayIcon> CreateTrayIcon() {
  std::function<std::unique_ptr<TrayIcon>()> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the lock and called outside it, so the mutex is not held while the factory
    // runs.
    factory = g_factory;
  }
  if (factory) return factory();
  if (platform::SimulationRequested()) return std::make_unique<RecordingTrayIcon>();
  // The system icon follows ProcessTopLayer's lock, the same lock that withholds the kept windows.
  return std::make_unique<BalloonsHeldWhileLocked>(std::make_unique<SystemTrayIcon>(), ProcessTopLayer());
}

void SetTrayIconFactoryForTesting(std::function<std::unique_ptr<TrayIcon>()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace platform::ui
