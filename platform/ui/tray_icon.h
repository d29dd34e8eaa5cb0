// The program's icon in the desktop's notification area.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

namespace platform::ui {

class TopLayer;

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
  // Takes a balloon of the program's own off the screen; false when none is
  // shown (a notification area that shows notices itself never has one).
  virtual bool HideMessage() = 0;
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
    messageShown_ = true;
  }
  bool HideMessage() override { return std::exchange(messageShown_, false); }
  // The balloon's time is over.
  void MessageTimedOut() { messageShown_ = false; }
  bool messageShown() const { return messageShown_; }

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
  bool messageShown_ = false;
};

// An icon whose balloons wait while the screen is locked: a balloon may be
// a window of the program's own beside the icon (Qt draws one where the
// notification area shows no notices itself), and nothing of the program
// may be drawn over a lock. The lock is the top layer's, the one that
// withholds the kept windows. The newest balloon held is shown once the
// lock is gone; the ones before it would have been replaced by it anyway.
// A balloon on the screen when a lock comes (shown in the moment before the
// lock was learnt, above the locker) is taken off and held the same way.
class BalloonsHeldWhileLocked : public TrayIcon {
 public:
  BalloonsHeldWhileLocked(std::unique_ptr<TrayIcon> icon, TopLayer& layer)
      : icon_(std::move(icon)), layer_(layer) {}

  bool IsAvailable() const override { return icon_->IsAvailable(); }
  void SetIcon(const QIcon& icon) override { icon_->SetIcon(icon); }
  void SetContextMenu(QMenu* menu) override { icon_->SetContextMenu(menu); }
  void SetVisible(bool visible) override { icon_->SetVisible(visible); }
  void ShowMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                   int milliseconds) override;
  bool HideMessage() override;

 private:
  void LockChanged();

  std::unique_ptr<TrayIcon> icon_;
  TopLayer& layer_;
  std::optional<TrayMessage> held_;
  // The last balloon shown, which a lock may find on the screen.
  std::optional<TrayMessage> shown_;
  // Held from the first balloon on: a lock may come while one is shown.
  std::shared_ptr<void> watch_;
};

// QSystemTrayIcon (its balloons held while the screen is locked), or a
// RecordingTrayIcon under TAVIX_PLATFORM=sim.
std::unique_ptr<TrayIcon> CreateTrayIcon();

// Replace the factory (tests); an empty function restores the back end.
void SetTrayIconFactoryForTesting(std::function<std::unique_ptr<TrayIcon>()> factory);

}  // namespace platform::ui
