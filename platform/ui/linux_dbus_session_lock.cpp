// The session's screen saver services over Qt's D-Bus module, on a bus
// connection of its own.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <atomic>
#include <vector>

#include "platform/ui/session_lock.h"

namespace platform::ui {
namespace {

struct ScreenSaverService {
  const char* name;
  const char* path;
  const char* interface;
};

constexpr ScreenSaverService kServices[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
};

// One service's word: asked when a program comes to own the name (and at
// the start, if one owns it), told by its ActiveChanged signal, and false
// while no program owns the name.
class ServiceWord : public QObject {
  Q_OBJECT

 public:
  ServiceWord(const QDBusConnection& bus, const ScreenSaverService& service,
              std::function<void()> changed)
      : bus_(bus),
        service_(service),
        changed_(std::move(changed)),
        owners_(QString::fromLatin1(service.name), bus, QDBusServiceWatcher::WatchForOwnerChange) {
    bus_.connect(QString::fromLatin1(service_.name), QString::fromLatin1(service_.path),
                 QString::fromLatin1(service_.interface), QStringLiteral("ActiveChanged"), this,
                 SLOT(ActiveChanged(bool)));
    connect(&owners_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
              if (owner.isEmpty()) {
                Set(false);
              } else {
                AskActive();
              }
            });
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(service_.name);
    WhenAnswered(hasOwner, [this](const QDBusMessage& answer) {
      if (answer.arguments().value(0).toBool()) AskActive();
    });
  }

  bool active() const { return active_; }

 public Q_SLOTS:
  void ActiveChanged(bool active) { Set(active); }

 private:
  void AskActive() {
    WhenAnswered(QDBusMessage::createMethodCall(QString::fromLatin1(service_.name),
                                                QString::fromLatin1(service_.path),
                                                QString::fromLatin1(service_.interface),
                                                QStringLiteral("GetActive")),
                 [this](const QDBusMessage& answer) {
                   if (answer.arguments().size() == 1) Set(answer.arguments()[0].toBool());
                 });
  }

  // The answer is handled on this object's thread; none after it is gone.
  template <class Handle>
  void WhenAnswered(const QDBusMessage& call, Handle handle) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handle] {
      watcher->deleteLater();
      if (!watcher->isError()) handle(watcher->reply());
    });
  }

  void Set(bool active) {
    if (active == active_) return;
    active_ = active;
    changed_();
  }

  QDBusConnection bus_;
  const ScreenSaverService service_;
  const std::function<void()> changed_;
  QDBusServiceWatcher owners_;
  bool active_ = false;
};

class SessionBusLockWord : public SessionLockWord {
 public:
  SessionBusLockWord(const QString& connectionName, std::function<void()> changed)
      : connectionName_(connectionName), changed_(std::move(changed)) {
    const QDBusConnection bus(connectionName_);
    for (const ScreenSaverService& service : kServices) {
      words_.push_back(std::make_unique<ServiceWord>(bus, service, [this] { Recount(); }));
    }
  }

  ~SessionBusLockWord() override {
    words_.clear();
    QDBusConnection::disconnectFromBus(connectionName_);
  }

  bool Locked() const override { return locked_; }

 private:
  void Recount() {
    bool locked = false;
    for (const auto& word : words_) locked = locked || word->active();
    if (locked == locked_) return;
    locked_ = locked;
    if (changed_) changed_();
  }

  const QString connectionName_;
  const std::function<void()> changed_;
  std::vector<std::unique_ptr<ServiceWord>> words_;
  bool locked_ = false;
};

std::atomic<int> g_sequence{0};

}  // namespace

std::unique_ptr<SessionLockWord> ListenToSessionLock(const QString& busAddress,
                                                     std::function<void()> changed) {
  if (busAddress.isEmpty()) return nullptr;
  const QString name = QStringLiteral("tavix-screen-lock-%1").arg(g_sequence.fetch_add(1));
  if (!QDBusConnection::connectToBus(busAddress, name).isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return nullptr;
  }
  return std::make_unique<SessionBusLockWord>(name, std::move(changed));
}

QString SessionBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return QString();
  const QString socket = QDir(runtime).filePath(QStringLiteral("bus"));
  // The socket of a user's bus, not a file or link put in its place.
  const QFileInfo info(socket);
  if (!info.exists() || info.isSymLink() || info.isFile() || info.isDir()) return QString();
  return QStringLiteral("unix:path=") + socket;
}

}  // namespace platform::ui

#include "linux_dbus_session_lock.moc"
