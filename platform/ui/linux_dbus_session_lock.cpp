// The session's screen saver services, heard on a bus connection and a
// thread of their own through libdbus: whatever waits for the bus must not
// be the thread that draws windows, nor Qt's one D-Bus thread, which the
// process's end waits for.
#include <dbus/dbus.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/linux_dbus_link.h"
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
// is cleared when the word goes, and gone ends whatever the thread waits for.
struct Handover {
  std::mutex mutex;
  Answers* answers = nullptr;
  StopSignal gone;
};

DBusMessage* BusCall(const char* method) {
  return dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                      method);
}

bool FirstBoolean(DBusMessage* message, bool* value) {
  dbus_bool_t read = FALSE;
  DBusError error;
  dbus_error_init(&error);
  const bool got = dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &read,
                                         DBUS_TYPE_INVALID);
  dbus_error_free(&error);
  if (got) *value = read != FALSE;
  return got;
}

// Every service's word, on the listening thread: each is asked when a
// program comes to own its name (and at the start, if one owns it), told
// by its ActiveChanged signal, and false while no program owns the name.
class Listener {
 public:
  Listener(DBusLink& link, std::shared_ptr<Handover> handover)
      : link_(link), handover_(std::move(handover)) {
    link_.OnMessage([this](DBusMessage* message) { Heard(message); });
    for (std::size_t i = 0; i < std::size(kServices); ++i) {
      const ScreenSaverService& service = kServices[i];
      // The signals are asked for before the owner is: a program that
      // comes in between is told by one or the other.
      AddMatch(std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                           "DBus',member='NameOwnerChanged',arg0='") +
               service.name + "'");
      AddMatch(std::string("type='signal',interface='") + service.interface + "',path='" +
               service.path + "',member='ActiveChanged'");
      DBusMessage* hasOwner = BusCall("NameHasOwner");
      if (hasOwner == nullptr) continue;
      const char* name = service.name;
      dbus_message_append_args(hasOwner, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
      Ask(hasOwner, i, Question::kHasOwner);
    }
  }

  ~Listener() {
    for (const Asked& asked : asked_) dbus_pending_call_unref(asked.pending);
  }

  // No service has a word any more.
  void Forget() {
    for (std::size_t i = 0; i < std::size(kServices); ++i) Set(i, false);
  }

  // Takes the answers that came.
  void Collect() {
    std::vector<Asked> answered;
    for (auto it = asked_.begin(); it != asked_.end();) {
      if (dbus_pending_call_get_completed(it->pending)) {
        answered.push_back(*it);
        it = asked_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Asked& asked : answered) {
      DBusMessage* answer = dbus_pending_call_steal_reply(asked.pending);
      dbus_pending_call_unref(asked.pending);
      if (answer == nullptr) continue;
      bool value = false;
      if (dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
          FirstBoolean(answer, &value)) {
        if (asked.question == Question::kHasOwner) {
          if (value) AskActive(asked.service);
        } else {
          Set(asked.service, value);
        }
      }
      dbus_message_unref(answer);
    }
  }

 private:
  enum class Question { kHasOwner, kActive };
  struct Asked {
    DBusPendingCall* pending;
    std::size_t service;
    Question question;
  };

  void AddMatch(const std::string& rule) {
    DBusMessage* add = BusCall("AddMatch");
    if (add == nullptr) return;
    const char* text = rule.c_str();
    dbus_message_append_args(add, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    link_.Send(add);
  }

  void Ask(DBusMessage* call, std::size_t service, Question question) {
    if (DBusPendingCall* pending = link_.Ask(call)) asked_.push_back({pending, service, question});
  }

  void AskActive(std::size_t service) {
    const ScreenSaverService& s = kServices[service];
    DBusMessage* call = dbus_message_new_method_call(s.name, s.path, s.interface, "GetActive");
    if (call != nullptr) Ask(call, service, Question::kActive);
  }

  void Heard(DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      const char* name = nullptr;
      const char* before = nullptr;
      const char* owner = nullptr;
      DBusError error;
      dbus_error_init(&error);
      const bool read = dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &name,
                                              DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING, &owner,
                                              DBUS_TYPE_INVALID);
      dbus_error_free(&error);
      if (!read) return;
      for (std::size_t i = 0; i < std::size(kServices); ++i) {
        if (std::strcmp(name, kServices[i].name) != 0) continue;
        if (*owner == '\0') {
          Set(i, false);
        } else {
          AskActive(i);
        }
      }
      return;
    }
    for (std::size_t i = 0; i < std::size(kServices); ++i) {
      bool active = false;
      if (dbus_message_is_signal(message, kServices[i].interface, "ActiveChanged") &&
          dbus_message_has_path(message, kServices[i].path) && FirstBoolean(message, &active)) {
        Set(i, active);
      }
    }
  }

  void Set(std::size_t service, bool active) {
    active_[service] = active;
    bool locked = false;
    for (bool one : active_) locked = locked || one;
    if (locked == locked_) return;
    locked_ = locked;
    const std::lock_guard<std::mutex> lock(handover_->mutex);
    if (Answers* answers = handover_->answers) {
      QMetaObject::invokeMethod(answers, [answers, locked] { answers->Set(locked); },
                                Qt::QueuedConnection);
    }
  }

  DBusLink& link_;
  const std::shared_ptr<Handover> handover_;
  std::vector<Asked> asked_;
  bool active_[std::size(kServices)] = {};
  bool locked_ = false;
};

// The listening thread: it waits until the bus answers its greeting (a
// stopped or overloaded daemon may never), then listens until the word is
// gone or the bus is.
void Listen(const std::string& address, const std::shared_ptr<Handover>& handover) {
  std::unique_ptr<DBusLink> link =
      DBusLink::Open(address, handover->gone.fd(), DBusLink::kNoDeadline, nullptr);
  if (!link) return;
  Listener listener(*link, handover);
  for (;;) {
    listener.Collect();
    const DBusLink::Turned turned = link->Turn(DBusLink::kNoDeadline);
    if (turned == DBusLink::Turned::kHandled) continue;
    // A bus that went takes its services' word with it.
    if (turned == DBusLink::Turned::kLost) listener.Forget();
    break;
  }
}

// The word, on its owner's thread: "not locked" until the bus answers. Its
// going never waits for the listening thread, which ends on its own once
// it sees the byte.
class SessionBusLockWord : public SessionLockWord {
 public:
  SessionBusLockWord(const QString& address, std::function<void()> changed)
      : answers_(std::make_unique<Answers>(std::move(changed))),
        handover_(std::make_shared<Handover>()) {
    handover_->answers = answers_.get();
    std::thread(Listen, address.toStdString(), handover_).detach();
  }

  ~SessionBusLockWord() override {
    {
      const std::lock_guard<std::mutex> lock(handover_->mutex);
      handover_->answers = nullptr;
      handover_->gone.Raise();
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

