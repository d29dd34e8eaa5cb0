// The simulated board of a whole-program run lives in another process
// (tavix_sim_board) and reaches the simulated HID bus over a Unix
// SOCK_SEQPACKET socket named by TAVIX_SIM_BOARD: one message per report,
// both ways. Each side accepts only a peer of the same user.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/hid/sim_hid_bus.h"
#include "tavix_platform_hid_export.h"

namespace platform::hid {

// The bus side: while it lives, a thread connects to the socket, plugs a
// device with SimBoard's ids into the bus for as long as the connection holds,
// and tries again every `retry` while it has none.
class TAVIX_PLATFORM_HID_EXPORT SimBoardSocketLink {
 public:
  SimBoardSocketLink(SimHidBus& bus, std::string socketPath,
                     std::chrono::milliseconds retry = std::chrono::seconds(2));
  ~SimBoardSocketLink();

  SimBoardSocketLink(const SimBoardSocketLink&) = delete;
  SimBoardSocketLink& operator=(const SimBoardSocketLink&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

namespace sim_socket {

// A listening socket at that path (an old socket file there is replaced),
// readable and writable by its user only; -1 on failure.
TAVIX_PLATFORM_HID_EXPORT int Listen(const std::string& path);
// A connected socket, or -1 (nothing listens, or a peer of another user).
TAVIX_PLATFORM_HID_EXPORT int Connect(const std::string& path);

}  // namespace sim_socket

}  // namespace platform::hid
