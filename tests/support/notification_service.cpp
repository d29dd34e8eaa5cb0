#include "tests/support/notification_service.h"

#include <atomic>

namespace testsupport {
namespace {

// Numbers each instance's connection name, so two services in one process open two connections
// instead of sharing one under the same name.
std::atomic<int> g_sequence{0};

}  // namespace

NotificationService::NotificationService(const std::string& busAddress)
    : connectionName_(QStringLiteral("test-notification-service-%1").arg(g_sequence.fetch_add(1))),
      bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_)) {
  // The && chain stops at the first step that fails: an unreachable bus, an object that cannot be
  // exported, or a name another connection already owns. Any of these leaves registered_ false.
  registered_ = bus_.isConnected() &&
                bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots) &&
                bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationService::~NotificationService() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(connectionName_);
}

uint NotificationService::Notify(const QString& app_name, uint, const QString& app_icon,
                                 const QString& summary, const QString& body, const QStringList&,
                                 const QVariantMap&, int expire_timeout) {
  notices_.push_back({app_name, app_icon, summary, body, expire_timeout});
  // The id is the notice's 1-based position: the first Notify answers 1, the third answers 3.
  // replaces_id is ignored, so every call adds a new notice.
  return static_cast<uint>(notices_.size());
}

QStringList NotificationService::GetCapabilities() { return {QStringLiteral("body")}; }

}  // namespace testsupport
