// The desktop's notification service: where notices go on a desktop without
// a notification area for the tray icon's balloons.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QSystemTrayIcon>

#include "platform/ui/tray_icon.h"

namespace platform::ui {

class DesktopNotifier {
 public:
  // Whether the service took the notice, and if not, why not.
  using Done = std::function<void(bool shown, const QString& failure)>;

  virtual ~DesktopNotifier() = default;

  // Hands the notice over without waiting for the service. done runs later
  // on the calling thread's event loop (at once when there is no service to
  // ask), and never after the notifier is gone.
  virtual void Notify(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                      int milliseconds, Done done) = 0;
};

// Keeps the notices instead of showing them: the simulated back end, and
// what tests look at.
class RecordingDesktopNotifier : public DesktopNotifier {
 public:
  void Notify(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              int milliseconds, Done done) override {
    notices_.push_back({title, text, icon, milliseconds});
    if (done) done(true, QString());
  }

  const std::vector<TrayMessage>& notices() const { return notices_; }

 private:
  std::vector<TrayMessage> notices_;
};

// org.freedesktop.Notifications on the session bus (SessionBusAddress(),
// read for each notice), whatever the factory says. The notices go from a
// thread of their own; a bus that does not answer within seconds costs the
// notices that wait for it (their done says so), never the caller's thread,
// and the notifier's end never waits for that thread.
std::unique_ptr<DesktopNotifier> CreateSessionBusNotifier();

// The session bus's service, or a RecordingDesktopNotifier under
// TAVIX_PLATFORM=sim.
std::unique_ptr<DesktopNotifier> CreateDesktopNotifier();

// Replace the factory (tests); an empty function restores the back end.
void SetDesktopNotifierFactoryForTesting(std::function<std::unique_ptr<DesktopNotifier>()> factory);

}  // namespace platform::ui
