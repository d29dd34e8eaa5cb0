// A private connection to a D-Bus bus through libdbus whose every wait is
// its caller's thread's and ends at a deadline, or as soon as a stop
// descriptor becomes readable: a bus that takes a connection and never
// answers costs that thread the time it chose and nothing else. Qt's D-Bus
// module waits on one thread that the whole process shares, without end,
// and the process's end waits for that thread.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

// Ends the waits of a link's thread from another thread: once raised, the
// descriptor stays readable.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const { return fds_[0]; }
  void Raise();

 private:
  int fds_[2] = {-1, -1};
};

class DBusLink {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  // Opens a connection to the bus at the address and waits for the answer
  // to its greeting; nullptr (and *failure says why) when there is no bus,
  // when it does not answer by the deadline, or when stop becomes readable
  // first.
  static std::unique_ptr<DBusLink> Open(const std::string& address, int stop,
                                        Clock::time_point deadline, std::string* failure);
  ~DBusLink();
  DBusLink(const DBusLink&) = delete;
  DBusLink& operator=(const DBusLink&) = delete;

  // Sends a message that wants no answer. Takes the message.
  void Send(DBusMessage* message);
  // Sends a call whose answer Turn() collects; the pending call is the
  // caller's to unref. Takes the message. nullptr when it could not go.
  DBusPendingCall* Ask(DBusMessage* call);
  // Sends a call and waits for its answer (the caller's to unref), which
  // may be an error; nullptr and *failure when none came by the deadline.
  DBusMessage* Call(DBusMessage* call, Clock::time_point deadline, std::string* failure);

  // Called with every message that comes that is no answer to a call.
  void OnMessage(std::function<void(DBusMessage*)> handle) { handle_ = std::move(handle); }

  enum class Turned { kHandled, kDeadline, kStopped, kLost };
  // Waits until something comes or may be sent (or the deadline, or stop),
  // handles it and dispatches whatever came.
  Turned Turn(Clock::time_point deadline);

 private:
  DBusLink(DBusConnection* connection, int stop);
  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* message, void* link);
  static dbus_bool_t AddWatch(DBusWatch* watch, void* link);
  static void RemoveWatch(DBusWatch* watch, void* link);

  DBusConnection* connection_;
  const int stop_;
  std::vector<DBusWatch*> watches_;
  std::function<void(DBusMessage*)> handle_;
};

}  // namespace platform::ui
