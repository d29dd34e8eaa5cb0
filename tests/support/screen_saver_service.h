// A desktop's screen saver service of the test's own on a given bus: it owns
// org.<desktop>.ScreenSaver (freedesktop, gnome, mate, cinnamon), answers
// GetActive and sends ActiveChanged as a desktop does when its screen locks
// and unlocks. It runs on the thread that made it, whose event loop must turn
// for it to answer.
#pragma once

#include <string>

#include <QDBusConnection>
#include <QDBusVirtualObject>

namespace testsupport {

class ScreenSaverService : public QDBusVirtualObject {
 public:
  enum class Desktop { kFreedesktop, kGnome, kMate, kCinnamon };

  ScreenSaverService(const std::string& busAddress, Desktop desktop, bool active);
  ~ScreenSaverService() override;

  // Whether it owns the service's name on the bus.
  bool registered() const { return registered_; }
  void SetActive(bool active);

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString&) const override { return QString(); }

 private:
  const QString name_;
  const QString path_;
  QString connectionName_;
  QDBusConnection bus_;
  bool active_;
  bool registered_ = false;
};

}  // namespace testsupport
