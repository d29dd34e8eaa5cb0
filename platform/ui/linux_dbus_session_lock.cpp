// The session's screen saver services over Qt's D-Bus module, on a bus
// connection and a thread of their own, once the bus has answered a
// greeting sent through libdbus: whatever waits for the bus must not be the
// thread that draws windows, nor Qt's D-Bus thread.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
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

std::atomic<int> g_sequence{0};

// The word as its owner's thread last heard it.
class Answers : public QObject {
 public:
  explicit Answers(std::function<void()> changed) : changed_(std::move(changed)) {}

  bool locked() const { return locked_; }
  void Set(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    if (changed_) changed_();
  }

 private:
  const std::function<void()> changed_;
  bool locked_ = false;
};

// What the listening thread finds, for the word's owner. The owner's side
// is cleared when the word goes; the thread's loop is there while it turns;
// a byte on the pipe tells the thread that the word went while it waits
// for the bus.
struct Handover {
  Handover() {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~Handover() {
    for (int end : wake) {
      if (end >= 0) close(end);
    }
  }
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  std::mutex mutex;
  Answers* answers = nullptr;
  QEventLoop* loop = nullptr;
  int wake[2] = {-1, -1};
};

// The sockets libdbus asks to have watched on a connection, and for what.
class Watches {
 public:
  explicit Watches(DBusConnection* connection) {
    dbus_connection_set_watch_functions(connection, &Watches::Add, &Watches::Remove, nullptr, this,
                                        nullptr);
  }

  // Waits until one of the watched sockets is ready, and lets libdbus
  // handle it; false when stop became readable first, or polling failed.
  bool Handle(int stop) {
    std::vector<pollfd> polled{{stop, POLLIN, 0}};
    std::vector<DBusWatch*> watched;
    for (DBusWatch* watch : watches_) {
      if (!dbus_watch_get_enabled(watch)) continue;
      const unsigned flags = dbus_watch_get_flags(watch);
      const short events = static_cast<short>(((flags & DBUS_WATCH_READABLE) != 0 ? POLLIN : 0) |
                                              ((flags & DBUS_WATCH_WRITABLE) != 0 ? POLLOUT : 0));
      polled.push_back({dbus_watch_get_unix_fd(watch), events, 0});
      watched.push_back(watch);
    }
    if (poll(polled.data(), polled.size(), -1) < 0) return errno == EINTR;
    if (polled[0].revents != 0) return false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      const short ready = polled[i + 1].revents;
      // Handling one may remove another.
      if (ready == 0 || std::find(watches_.begin(), watches_.end(), watched[i]) == watches_.end()) {
        continue;
      }
      unsigned flags = 0;
      if ((ready & POLLIN) != 0) flags |= DBUS_WATCH_READABLE;
      if ((ready & POLLOUT) != 0) flags |= DBUS_WATCH_WRITABLE;
      if ((ready & POLLERR) != 0) flags |= DBUS_WATCH_ERROR;
      if ((ready & POLLHUP) != 0) flags |= DBUS_WATCH_HANGUP;
      dbus_watch_handle(watched[i], flags);
    }
    return true;
  }

 private:
  static dbus_bool_t Add(DBusWatch* watch, void* watches) {
    static_cast<Watches*>(watches)->watches_.push_back(watch);
    return TRUE;
  }
  static void Remove(DBusWatch* watch, void* watches) {
    auto& list = static_cast<Watches*>(watches)->watches_;
    list.erase(std::remove(list.begin(), list.end(), watch), list.end());
  }

  std::vector<DBusWatch*> watches_;
};

// Whether the bus at the address answers its greeting (the Hello every
// client sends first), asked over a connection of libdbus's own whose
// every wait is this thread's: Qt's D-Bus module waits for that answer
// on a thread all of the process's D-Bus connections share, without end
// while a bus takes the connection and never answers, and the process's
// end waits for that thread. False when no bus is there, or when stop
// becomes readable (the word went) first.
bool BusAnswers(const QString& address, int stop) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.toUtf8().constData(), &error);
  dbus_error_free(&error);
  if (connection == nullptr) return false;
  bool answered = false;
  {
    Watches watches(connection);
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      DBUS_INTERFACE_DBUS, "Hello");
    DBusPendingCall* pending = nullptr;
    if (hello != nullptr &&
        dbus_connection_send_with_reply(connection, hello, &pending, DBUS_TIMEOUT_INFINITE) &&
        pending != nullptr) {
      for (;;) {
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        if (dbus_pending_call_get_completed(pending)) {
          answered = true;
          break;
        }
        if (!dbus_connection_get_is_connected(connection) || !watches.Handle(stop)) break;
      }
    }
    if (pending != nullptr) dbus_pending_call_unref(pending);
    if (hello != nullptr) dbus_message_unref(hello);
    dbus_connection_close(connection);
  }
  dbus_connection_unref(connection);
  return answered;
}

// The word of every service, recounted on the listening thread and handed
// over whenever it changes.
class Listener {
 public:
  Listener(const QDBusConnection& bus, std::shared_ptr<Handover> handover)
      : handover_(std::move(handover)) {
    for (const ScreenSaverService& service : kServices) {
      words_.push_back(std::make_unique<ServiceWord>(bus, service, [this] { Recount(); }));
    }
  }

 private:
  void Recount() {
    bool locked = false;
    for (const auto& word : words_) locked = locked || word->active();
    if (locked == locked_) return;
    locked_ = locked;
    const std::lock_guard<std::mutex> lock(handover_->mutex);
    if (Answers* answers = handover_->answers) {
      QMetaObject::invokeMethod(answers, [answers, locked] { answers->Set(locked); },
                                Qt::QueuedConnection);
    }
  }

  const std::shared_ptr<Handover> handover_;
  std::vector<std::unique_ptr<ServiceWord>> words_;
  bool locked_ = false;
};

// The listening thread: it waits until the bus answers (a stopped or
// overloaded daemon may never), then connects and turns its loop until the
// word is gone.
void Listen(const QString& address, const QString& connectionName,
            const std::shared_ptr<Handover>& handover) {
  if (!BusAnswers(address, handover->wake[0])) return;
  {
    const QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    if (bus.isConnected()) {
      QEventLoop loop;
      Listener listener(bus, handover);
      bool gone = false;
      {
        const std::lock_guard<std::mutex> lock(handover->mutex);
        gone = handover->answers == nullptr;
        if (!gone) handover->loop = &loop;
      }
      if (!gone) loop.exec();
      const std::lock_guard<std::mutex> lock(handover->mutex);
      handover->loop = nullptr;
    }
  }
  QDBusConnection::disconnectFromBus(connectionName);
}

// The word, on its owner's thread: "not locked" until the bus answers. Its
// going never waits for the listening thread, which ends on its own once
// the bus lets it.
class SessionBusLockWord : public SessionLockWord {
 public:
  SessionBusLockWord(const QString& address, std::function<void()> changed)
      : answers_(std::make_unique<Answers>(std::move(changed))),
        handover_(std::make_shared<Handover>()) {
    handover_->answers = answers_.get();
    const QString name = QStringLiteral("tavix-screen-lock-%1").arg(g_sequence.fetch_add(1));
    std::thread(Listen, address, name, handover_).detach();
  }

  ~SessionBusLockWord() override {
    {
      const std::lock_guard<std::mutex> lock(handover_->mutex);
      handover_->answers = nullptr;
      const char gone = 0;
      if (handover_->wake[1] >= 0 && write(handover_->wake[1], &gone, 1) < 0) {
        // Only a full pipe refuses the byte, and one byte tells it already.
      }
      if (handover_->loop != nullptr) {
        QMetaObject::invokeMethod(handover_->loop, "quit", Qt::QueuedConnection);
      }
    }
    // Answers still on their way are dropped with it.
    answers_.reset();
  }

  bool Locked() const override { return answers_->locked(); }

 private:
  std::unique_ptr<Answers> answers_;
  const std::shared_ptr<Handover> handover_;
};

// Whether no bus can listen at the address: each of its places is a socket
// path where nothing is (a place of any other kind may hold a bus), read by
// libdbus's own parser of addresses.
bool NothingAt(const QString& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  DBusError error;
  dbus_error_init(&error);
  if (!dbus_parse_address(address.toUtf8().constData(), &entries, &count, &error)) {
    dbus_error_free(&error);
    return true;
  }
  bool nothing = true;
  for (int i = 0; i < count && nothing; ++i) {
    const char* path = dbus_address_entry_get_value(entries[i], "path");
    nothing = std::strcmp(dbus_address_entry_get_method(entries[i]), "unix") == 0 &&
              path != nullptr && !QFileInfo::exists(QString::fromUtf8(path));
  }
  dbus_address_entries_free(entries);
  return nothing;
}

}  // namespace

std::unique_ptr<SessionLockWord> ListenToSessionLock(const QString& busAddress,
                                                     std::function<void()> changed) {
  if (busAddress.isEmpty() || NothingAt(busAddress)) return nullptr;
  return std::make_unique<SessionBusLockWord>(busAddress, std::move(changed));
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
