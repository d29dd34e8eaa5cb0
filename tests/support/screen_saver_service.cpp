#include "tests/support/screen_saver_service.h"

#include <atomic>

#include <QDBusMessage>

namespace testsupport {
namespace {

std::atomic<int> g_sequence{0};

// Maps the desktop to its name part: kGnome gives "org.gnome.ScreenSaver" at
// "/org/gnome/ScreenSaver", and kFreedesktop falls through to "freedesktop".
QString DesktopName(ScreenSaverService::Desktop desktop) {
  switch (desktop) {
    case ScreenSaverService::Desktop::kGnome:
      return QStringLiteral("gnome");
    case ScreenSaverService::Desktop::kMate:
      return QStringLiteral("mate");
    case ScreenSaverService::Desktop::kCinnamon:
      return QStringLiteral("cinnamon");
    case ScreenSaverService::Desktop::kFreedesktop:
      break;
  }
  return QStringLiteral("freedesktop");
}

}  // namespace

ScreenSaverService::ScreenSaverService(const std::string& busAddress, Desktop desktop, bool active)
    : name_(QStringLiteral("org.%1.ScreenSaver").arg(DesktopName(desktop))),
      path_(QStringLiteral("/org/%1/ScreenSaver").arg(DesktopName(desktop))),
      connectionName_(QStringLiteral("test-screen-saver-%1").arg(g_sequence.fetch_add(1))),
      bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_)),
      active_(active) {
  // The virtual object receives every call made to path_. The && chain stops at the first step
  // that fails.
  registered_ = bus_.isConnected() && bus_.registerVirtualObject(path_, this) &&
                bus_.registerService(name_);
}

ScreenSaverService::~ScreenSaverService() {
  bus_.unregisterService(name_);
  bus_.unregisterObject(path_);
  QDBusConnection::disconnectFromBus(connectionName_);
}

void ScreenSaverService::SetActive(bool active) {
  active_ = active;
  QDBusMessage changed =
      QDBusMessage::createSignal(path_, name_, QStringLiteral("ActiveChanged"));
  // The signal carries the new value as one boolean, and it is sent even when the value did not
  // change.
  changed << active;
  bus_.send(changed);
}

bool ScreenSaverService::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
  // Only GetActive on the service's own interface is answered; any other call is declined by
  // returning false.
  if (message.interface() != name_ || message.member() != QLatin1String("GetActive")) return false;
  // The reply goes out on the connection the call came in on.
  connection.send(message.createReply(active_));
  return true;
}

}  // namespace testsupport
