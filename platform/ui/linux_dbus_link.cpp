/*
 * Drives a private libdbus connection by hand on the calling thread, with no main loop: libdbus
 * reports its sockets through AddWatch and RemoveWatch, and Turn polls them beside a stop
 * descriptor. Call sends a message and turns until its reply arrives, the deadline passes, the
 * connection is lost or the stop descriptor becomes readable. Open connects and greets the bus
 * before handing out the link.
 */
#include "platform/ui/linux_dbus_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::ui {
namespace {

// Gives poll's time-out: -1 for kNoDeadline, else the milliseconds left plus one, held within
// 0..60000. For example, 2.4 ms left truncates to 2 and waits 3, and a passed deadline waits 0.
int MillisecondsUntil(DBusLink::Clock::time_point deadline) {
  if (deadline == DBusLink::kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - DBusLink::Clock::now());
  // Rounded up, so that a wait never ends just before its deadline.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 0, 60000));
}

}  // namespace

StopSignal::StopSignal() {
  // On failure both ends are -1, so Raise writes nothing and the destructor closes nothing;
  // O_NONBLOCK keeps Raise from blocking on a full pipe.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

StopSignal::~StopSignal() {
  for (int end : fds_) {
    if (end >= 0) close(end);
  }
}

void StopSignal::Raise() {
  const char stop = 0;
  if (fds_[1] >= 0 && write(fds_[1], &stop, 1) < 0) {
    // Only a full pipe refuses the byte, and one byte tells it already.
  }
}

std::unique_ptr<DBusLink> DBusLink::Open(const std::string& address, int stop,
                                         Clock::time_point deadline, std::string* failure) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection == nullptr) {
    if (failure) *failure = error.message != nullptr ? error.message : "no bus";
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // From here the link owns the connection, so each early return below closes it through the
  // destructor.
  std::unique_ptr<DBusLink> link(new DBusLink(connection, stop));
  DBusMessage* hello =
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (hello == nullptr) return nullptr;
  // The bus expects Hello as a connection's first call; it spends the caller's deadline like any
  // other call.
  DBusMessage* answer = link->Call(hello, deadline, failure);
  if (answer == nullptr) return nullptr;
  const bool greeted = dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (!greeted && failure) {
    const char* name = dbus_message_get_error_name(answer);
    *failure = std::string("the bus refused the greeting: ") + (name ? name : "");
  }
  dbus_message_unref(answer);
  return greeted ? std::move(link) : nullptr;
}

DBusLink::DBusLink(DBusConnection* connection, int stop) : connection_(connection), stop_(stop) {
  // No toggle callback is set, because Turn reads dbus_watch_get_enabled at every poll. No
  // time-out functions are set either, as calls wait with DBUS_TIMEOUT_INFINITE.
  dbus_connection_set_watch_functions(connection_, &DBusLink::AddWatch, &DBusLink::RemoveWatch,
                                      nullptr, this, nullptr);
  dbus_connection_add_filter(connection_, &DBusLink::Filter, this, nullptr);
}

DBusLink::~DBusLink() {
  dbus_connection_remove_filter(connection_, &DBusLink::Filter, this);
  // Closed while the watch functions still point at this link; a private connection must be closed
  // before its last unref.
  dbus_connection_close(connection_);
  dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_unref(connection_);
}

void DBusLink::Send(DBusMessage* message) {
  dbus_message_set_no_reply(message, TRUE);
  dbus_connection_send(connection_, message, nullptr);
  dbus_message_unref(message);
}

DBusPendingCall* DBusLink::Ask(DBusMessage* call) {
  DBusPendingCall* pending = nullptr;
  // No time-out of libdbus's own: the waits are the caller's.
  if (!dbus_connection_send_with_reply(connection_, call, &pending, DBUS_TIMEOUT_INFINITE)) {
    pending = nullptr;
  }
  dbus_message_unref(call);
  return pending;
}

// Takes over call; returns the reply, an error reply included, for the caller to unref, or nullptr
// with failure set.
DBusMessage* DBusLink::Call(DBusMessage* call, Clock::time_point deadline, std::string* failure) {
  DBusPendingCall* pending = Ask(call);
  if (pending == nullptr) {
    if (failure) *failure = "the call could not be sent";
    return nullptr;
  }
  DBusMessage* answer = nullptr;
  for (;;) {
    if (dbus_pending_call_get_completed(pending)) {
      answer = dbus_pending_call_steal_reply(pending);
      break;
    }
    const Turned turned = Turn(deadline);
    if (turned == Turned::kHandled) continue;
    if (failure) {
      *failure = turned == Turned::kDeadline ? "the bus did not answer in time"
                 : turned == Turned::kLost   ? "the bus connection was lost"
                                             : "given up";
    }
    dbus_pending_call_cancel(pending);
    break;
  }
  dbus_pending_call_unref(pending);
  return answer;
}

DBusLink::Turned DBusLink::Turn(Clock::time_point deadline) {
  // Dispatch first: messages read in an earlier turn may already complete the pending call, and
  // polling before them could wait for data that is already here.
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  if (!dbus_connection_get_is_connected(connection_)) return Turned::kLost;
  std::vector<pollfd> polled{{stop_, POLLIN, 0}};
  std::vector<DBusWatch*> watched;
  for (DBusWatch* watch : watches_) {
    if (!dbus_watch_get_enabled(watch)) continue;
    const unsigned flags = dbus_watch_get_flags(watch);
    const short events = static_cast<short>(((flags & DBUS_WATCH_READABLE) != 0 ? POLLIN : 0) |
                                            ((flags & DBUS_WATCH_WRITABLE) != 0 ? POLLOUT : 0));
    polled.push_back({dbus_watch_get_unix_fd(watch), events, 0});
    watched.push_back(watch);
  }
  const int ready = poll(polled.data(), polled.size(), MillisecondsUntil(deadline));
  // An interrupted poll counts as handled; Call then turns again toward the same deadline.
  if (ready < 0) return errno == EINTR ? Turned::kHandled : Turned::kLost;
  // Stop wins over ready sockets; the byte is never read here, so every later turn stops at once
  // too.
  if (polled[0].revents != 0) return Turned::kStopped;
  // A time-out before the deadline comes from the 60000 ms cap and just starts another turn: with
  // 90 s left, Turn polls 60 s, then about 30 s.
  if (ready == 0) return Clock::now() >= deadline ? Turned::kDeadline : Turned::kHandled;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    const short events = polled[i + 1].revents;
    // Handling one may remove another.
    if (events == 0 || std::find(watches_.begin(), watches_.end(), watched[i]) == watches_.end()) {
      continue;
    }
    unsigned flags = 0;
    if ((events & POLLIN) != 0) flags |= DBUS_WATCH_READABLE;
    if ((events & POLLOUT) != 0) flags |= DBUS_WATCH_WRITABLE;
    if ((events & POLLERR) != 0) flags |= DBUS_WATCH_ERROR;
    if ((events & POLLHUP) != 0) flags |= DBUS_WATCH_HANGUP;
    dbus_watch_handle(watched[i], flags);
  }
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  return Turned::kHandled;
}

DBusHandlerResult DBusLink::Filter(DBusConnection*, DBusMessage* message, void* link) {
  auto* self = static_cast<DBusLink*>(link);
  if (self->handle_) self->handle_(message);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

dbus_bool_t DBusLink::AddWatch(DBusWatch* watch, void* link) {
  static_cast<DBusLink*>(link)->watches_.push_back(watch);
  return TRUE;
}

void DBusLink::RemoveWatch(DBusWatch* watch, void* link) {
  auto& watches = static_cast<DBusLink*>(link)->watches_;
  // Handling one watch may land here, which is why Turn checks watches_ again before handling each
  // one.
  watches.erase(std::remove(watches.begin(), watches.end(), watch), watches.end());
}

}  // namespace platform::ui
