#include "platform/ui/desktop_notifier.h"

#include <dbus/dbus.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "platform/backend/simulation.h"
#include "platform/ui/linux_dbus_link.h"
#include "platform/ui/session_lock.h"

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

// How long one notice may wait for the bus, to connect and to be answered:
// a bus that holds a connection costs the notices, and only them.
constexpr auto kBusAnswersWithin = std::chrono::seconds(5);
// Notices that wait while the bus does not answer; the ones after are
// dropped at once.
constexpr std::size_t kWaitingNotices = 8;

struct Notice {
  std::string address;
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon;
  int milliseconds;
  DesktopNotifier::Done done;
};

// What the notices' thread shares with the notifier. The notifier's side
// (where the outcomes go) is cleared when it goes, and stop ends whatever
// wait the thread is in.
struct NoticeQueue {
  // Hands the outcome to the notifier's thread, unless the notifier is gone.
  void Tell(const DesktopNotifier::Done& done, bool shown, const QString& failure) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (context == nullptr || !done) return;
    QMetaObject::invokeMethod(context, [done, shown, failure] { done(shown, failure); },
                              Qt::QueuedConnection);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Notice> notices;
  QObject* context = nullptr;
  bool gone = false;
  StopSignal stop;
};

DBusMessage* NotifyCall(const Notice& notice) {
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify");
  if (call == nullptr) return nullptr;
  const std::string application = QCoreApplication::applicationName().toStdString();
  const std::string icon = IconName(notice.icon).toStdString();
  const std::string title = notice.title.toStdString();
  const std::string text = notice.text.toStdString();
  const char* applicationText = application.c_str();
  const char* iconText = icon.c_str();
  const char* titleText = title.c_str();
  const char* bodyText = text.c_str();
  const dbus_uint32_t replaces = 0;
  const dbus_int32_t timeout = notice.milliseconds;
  DBusMessageIter arguments;
  DBusMessageIter actions;
  DBusMessageIter hints;
  dbus_message_iter_init_append(call, &arguments);
  const bool built =
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &applicationText) &&
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replaces) &&
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &iconText) &&
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &titleText) &&
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &bodyText) &&
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &actions) &&
      dbus_message_iter_close_container(&arguments, &actions) &&
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
      dbus_message_iter_close_container(&arguments, &hints) &&
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &timeout);
  if (!built) {
    dbus_message_unref(call);
    return nullptr;
  }
  return call;
}

// The notices' thread: one connection, made when a notice comes and kept
// while the bus answers. When the bus does not answer in time, the notice
// and every one waiting behind it are dropped, so that no queue builds up
// behind a bus that has stopped.
void SendNotices(const std::shared_ptr<NoticeQueue>& queue) {
  std::unique_ptr<DBusLink> link;
  std::string linkedAddress;
  for (;;) {
    Notice notice;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->changed.wait(lock, [&] { return queue->gone || !queue->notices.empty(); });
      if (queue->gone) return;
      notice = std::move(queue->notices.front());
      queue->notices.pop_front();
    }
    std::string failure;
    const auto deadline = DBusLink::Clock::now() + kBusAnswersWithin;
    if (link && linkedAddress != notice.address) link.reset();
    if (!link && !notice.address.empty()) {
      link = DBusLink::Open(notice.address, queue->stop.fd(), deadline, &failure);
      linkedAddress = notice.address;
    } else if (!link) {
      failure = "no address";
    }
    DBusMessage* answer = nullptr;
    if (link) {
      if (DBusMessage* call = NotifyCall(notice)) {
        answer = link->Call(call, deadline, &failure);
      } else {
        failure = "the notice could not be written";
      }
    }
    if (answer != nullptr) {
      const bool shown = dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
      QString why;
      if (!shown) {
        DBusError error;
        dbus_error_init(&error);
        dbus_set_error_from_message(&error, answer);
        if (error.name != nullptr) {
          why = QString::fromUtf8(error.name) + QStringLiteral(": ") +
                QString::fromUtf8(error.message != nullptr ? error.message : "");
        }
        dbus_error_free(&error);
        if (why.isEmpty()) why = QStringLiteral("the notification service refused the notice");
      }
      dbus_message_unref(answer);
      queue->Tell(notice.done, shown, why);
      continue;
    }
    // No answer: the connection is of no more use, and what waits behind
    // this notice would wait for the same bus.
    link.reset();
    const QString why = QStringLiteral("no session bus: ") + QString::fromStdString(failure);
    std::deque<Notice> dropped;
    {
      const std::lock_guard<std::mutex> lock(queue->mutex);
      dropped.swap(queue->notices);
    }
    queue->Tell(notice.done, false, why);
    for (const Notice& waiting : dropped) queue->Tell(waiting.done, false, why);
  }
}

class SessionBusNotifier : public DesktopNotifier {
 public:
  SessionBusNotifier() : queue_(std::make_shared<NoticeQueue>()) {
    queue_->context = context_;
  }

  ~SessionBusNotifier() override {
    {
      const std::lock_guard<std::mutex> lock(queue_->mutex);
      queue_->gone = true;
      queue_->context = nullptr;
      queue_->stop.Raise();
    }
    queue_->changed.notify_all();
    // The thread is never waited for: it may be waiting for a bus. Outcomes
    // already on their way are dropped with their receiver.
    delete context_;
  }

  void Notify(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              int milliseconds, Done done) override {
    // The variable is read here, on the caller's thread, for each notice.
    const std::string address = SessionBusAddress().toStdString();
    {
      const std::lock_guard<std::mutex> lock(queue_->mutex);
      if (queue_->notices.size() < kWaitingNotices) {
        queue_->notices.push_back({address, title, text, icon, milliseconds, std::move(done)});
        done = nullptr;
      }
    }
    if (done) {
      queue_->Tell(done, false, QStringLiteral("too many notices wait for the session bus"));
      return;
    }
    if (!started_) {
      started_ = true;
      std::thread(SendNotices, queue_).detach();
    }
    queue_->changed.notify_all();
  }

 private:
  QObject* context_ = new QObject();
  const std::shared_ptr<NoticeQueue> queue_;
  bool started_ = false;
};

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
