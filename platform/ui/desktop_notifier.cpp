#include "platform/ui/desktop_notifier.h"

#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "platform/backend/simulation.h"

namespace platform::ui {
namespace {

std::mutex g_mutex;
std::function<std::unique_ptr<DesktopNotifier>()> g_factory;

// The icon names of the freedesktop icon naming scheme.
QString IconName(QSystemTrayIcon::MessageIcon icon) {
  switch (icon) {
    case QSystemTrayIcon::Information:
      return QStringLiteral("dialog-information");
    case QSystemTrayIcon::Warning:
      return QStringLiteral("dialog-warning");
    case QSystemTrayIcon::Critical:
      return QStringLiteral("dialog-error");
    case QSystemTrayIcon::NoIcon:
      break;
  }
  return QString();
}

class SessionBusNotifier : public DesktopNotifier {
 public:
  SessionBusNotifier()
      : connectionName_(QStringLiteral("tavix-notices-%1").arg(sequence_.fetch_add(1))) {}

  ~SessionBusNotifier() override {
    // The pending calls' watchers are children of context_: no answer reaches
    // a caller that is gone.
    delete context_;
    if (connected_) QDBusConnection::disconnectFromBus(connectionName_);
  }

  void Notify(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              int milliseconds, Done done) override {
    QString failure;
    if (!Connect(&failure)) {
      if (done) done(false, failure);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << 0u << IconName(icon) << title << text
         << QStringList() << QVariantMap() << milliseconds;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection(connectionName_).asyncCall(call), context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_,
                     [watcher, done = std::move(done)] {
                       watcher->deleteLater();
                       if (done) done(!watcher->isError(), watcher->error().message());
                     });
  }

 private:
  bool Connect(QString* failure) {
    if (connected_) return true;
    // The variable is read here: the D-Bus library keeps the first session
    // address it saw for the whole process.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QDBusConnection bus =
        address.isEmpty()
            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
            : QDBusConnection::connectToBus(QString::fromLocal8Bit(address), connectionName_);
    if (bus.isConnected()) {
      connected_ = true;
      return true;
    }
    *failure = QStringLiteral("no session bus: ") + bus.lastError().message();
    // Forget the failed connection, so that the next notice tries again.
    QDBusConnection::disconnectFromBus(connectionName_);
    return false;
  }

  static std::atomic<int> sequence_;
  const QString connectionName_;
  bool connected_ = false;
  QObject* context_ = new QObject();
};

std::atomic<int> SessionBusNotifier::sequence_{0};

}  // namespace

std::unique_ptr<DesktopNotifier> CreateSessionBusNotifier() {
  return std::make_unique<SessionBusNotifier>();
}

std::unique_ptr<DesktopNotifier> CreateDesktopNotifier() {
  std::function<std::unique_ptr<DesktopNotifier>()> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
  }
  if (factory) return factory();
  if (platform::SimulationRequested()) return std::make_unique<RecordingDesktopNotifier>();
  return CreateSessionBusNotifier();
}

void SetDesktopNotifierFactoryForTesting(std::function<std::unique_ptr<DesktopNotifier>()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

}  // namespace platform::ui
