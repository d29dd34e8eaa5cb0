#include "platform/ui/tray_icon.h"

#include <mutex>

#include <QMenu>

#include "platform/backend/simulation.h"
#include "platform/log/logging.h"
#include "platform/ui/top_layer.h"

namespace platform::ui {
namespace {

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

 private:
  QSystemTrayIcon icon_;
};

}  // namespace

void BalloonsHeldWhileLocked::ShowMessage(const QString& title, const QString& text,
                                          QSystemTrayIcon::MessageIcon icon, int milliseconds) {
  if (!layer_.ScreenLocked()) {
    icon_->ShowMessage(title, text, icon, milliseconds);
    return;
  }
  TLOG(1) << "Balloon held while the screen is locked: " << text.toStdString();
  held_ = TrayMessage{title, text, icon, milliseconds};
  if (!watch_) watch_ = layer_.WatchLock([this] { LockChanged(); });
}

void BalloonsHeldWhileLocked::LockChanged() {
  if (layer_.ScreenLocked() || !held_) return;
  const TrayMessage message = *held_;
  held_.reset();
  watch_.reset();
  TLOG(1) << "Balloon shown now that the screen is unlocked: " << message.text.toStdString();
  icon_->ShowMessage(message.title, message.text, message.icon, message.milliseconds);
}

std::unique_ptr<TrayIcon> CreateTrayIcon() {
  std::function<std::unique_ptr<TrayIcon>()> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
  }
  if (factory) return factory();
  if (platform::SimulationRequested()) return std::make_unique<RecordingTrayIcon>();
  return std::make_unique<BalloonsHeldWhileLocked>(std::make_unique<SystemTrayIcon>(), ProcessTopLayer());
}

void SetTrayIconFactoryForTesting(std::function<std::unique_ptr<TrayIcon>()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace platform::ui
