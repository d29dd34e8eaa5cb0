#include "platform/ui/tray_icon.h"

#include <mutex>

#include <QMenu>

#include "platform/backend/simulation.h"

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

std::unique_ptr<TrayIcon> CreateTrayIcon() {
  std::function<std::unique_ptr<TrayIcon>()> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
  }
  if (factory) return factory();
  if (platform::SimulationRequested()) return std::make_unique<RecordingTrayIcon>();
  return std::make_unique<SystemTrayIcon>();
}

void SetTrayIconFactoryForTesting(std::function<std::unique_ptr<TrayIcon>()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace platform::ui
