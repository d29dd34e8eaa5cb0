#include "platform/ui/toolkit_session_bus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QtGlobal>

namespace platform::ui {

void KeepToolkitOffSessionBus() {
  const bool had = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // An address of a kind no D-Bus library knows: the connection fails
  // without looking anywhere (an unset variable would make libdbus look for
  // a bus, or start one).
  qputenv("DBUS_SESSION_BUS_ADDRESS", "tavix-no-bus:");
  QDBusConnection::sessionBus();
  if (had) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  } else {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace platform::ui
