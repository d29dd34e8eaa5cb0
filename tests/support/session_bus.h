// A D-Bus session bus of the test's own: a dbus-daemon run with a
// configuration written by the test, listening in a temporary folder, and
// stopped by its pid when the object goes. Nothing of the machine's own
// session bus is used or touched.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus's address for DBUS_SESSION_BUS_ADDRESS; "" when the daemon did
  // not start.
  const std::string& address() const { return address_; }

  // Stops the daemon (SIGSTOP) until Continue: the bus still takes
  // connections into its socket's queue, and answers nothing, as a daemon
  // that hangs does. It is killed by its pid when the object goes, stopped
  // or not.
  void Pause();
  void Continue();

 private:
  TempFolder folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// Where notices find no desktop notification service: a private bus
// without one, or an address at which no bus listens.
enum class WithoutNotifications { BusWithoutService, NoBus };

class SessionWithoutNotifications {
 public:
  explicit SessionWithoutNotifications(WithoutNotifications kind);

  // For DBUS_SESSION_BUS_ADDRESS; "" when the private bus did not start.
  const std::string& address() const { return address_; }

 private:
  TempFolder nowhere_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::string address_;
};

}  // namespace testsupport
