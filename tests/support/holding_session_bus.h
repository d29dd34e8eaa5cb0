// A session bus that answers the first connections made to it and holds
// every later one, as a daemon does that hangs while its clients run: a
// socket of the test's own in front of a PrivateSessionBus, which passes
// the first connections through to it, and takes each later one and never
// reads from it nor answers. Stopped (its connections closed) when the
// object goes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

namespace testsupport {

class HoldingSessionBus {
 public:
  // busAddress: "unix:path=..." of the bus that answers.
  HoldingSessionBus(const std::string& busAddress, int answered);
  ~HoldingSessionBus();
  HoldingSessionBus(const HoldingSessionBus&) = delete;
  HoldingSessionBus& operator=(const HoldingSessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS; "" when the socket could not be made.
  const std::string& address() const { return address_; }
  // Connections taken so far, answered or held.
  int connections() const { return connections_; }

 private:
  void Serve();

  TempFolder folder_;
  std::string target_;
  const int answered_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string address_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testsupport
