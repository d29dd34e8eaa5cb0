// A desktop notification service of the test's own on a given bus: it owns
// org.freedesktop.Notifications, answers Notify as a desktop does and keeps
// what it was sent. It runs on the thread that made it, whose event loop
// must turn for it to answer.
#pragma once

#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    int expireTimeout;
  };

  explicit NotificationService(const std::string& busAddress);
  ~NotificationService() override;

  // Whether it owns the service's name on the bus.
  bool registered() const { return registered_; }
  const std::vector<Notice>& notices() const { return notices_; }

 public Q_SLOTS:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout);
  QStringList GetCapabilities();

 private:
  QString connectionName_;
  QDBusConnection bus_;
  bool registered_ = false;
  std::vector<Notice> notices_;
};

}  // namespace testsupport
