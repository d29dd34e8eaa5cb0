// The program's icon in the desktop's notification area.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

namespace platform::ui {

// A balloon or notice as it was asked for.
struct TrayMessage {
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon;
  int milliseconds;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // Whether the desktop has a notification area to show the icon and its
  // balloons in now; one may appear or go while the program runs.
  virtual bool IsAvailable() const = 0;

  virtual void SetIcon(const QIcon& icon) = 0;
  // The menu stays owned by the caller and must outlive the icon's use of it.
  virtual void SetContextMenu(QMenu* menu) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void ShowMessage(const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon icon, int milliseconds) = 0;
};

// Keeps what it is asked to do instead of showing anything: the simulated
// back end, and what tests look at.
class RecordingTrayIcon : public TrayIcon {
 public:
  bool IsAvailable() const override { return available_; }
  void SetAvailable(bool available) { available_ = available; }
  void SetIcon(const QIcon& icon) override { icon_ = icon; }
  void SetContextMenu(QMenu* menu) override { menu_ = menu; }
  void SetVisible(bool visible) override { visible_ = visible; }
  void ShowMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                   int milliseconds) override {
    messages_.push_back({title, text, icon, milliseconds});
  }

  const QIcon& icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  bool visible() const { return visible_; }
  const std::vector<TrayMessage>& messages() const { return messages_; }

 private:
  QIcon icon_;
  QMenu* menu_ = nullptr;
  bool visible_ = false;
  bool available_ = true;
  std::vector<TrayMessage> messages_;
};

// QSystemTrayIcon, or a RecordingTrayIcon under TAVIX_PLATFORM=sim.
std::unique_ptr<TrayIcon> CreateTrayIcon();

// Replace the factory (tests); an empty function restores the back end.
void SetTrayIconFactoryForTesting(std::function<std::unique_ptr<TrayIcon>()> factory);

}  // namespace platform::ui
