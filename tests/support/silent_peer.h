// A local process of the same user that connects to a named event (see
// platform/sync/named_event.h) and says nothing, as a hung or hostile peer
// does. Tests that use it link tavix_platform.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/sync/abstract_name.h"

namespace testsupport {

class SilentPeer {
 public:
  // The name as the event's owner gave it; $TAVIX_SYNC_NAMESPACE applies.
  explicit SilentPeer(const std::string& eventName) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address;
    const socklen_t length = platform::sync::MakeAbstractAddress("event", eventName, &address);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~SilentPeer() { close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  bool connected() const { return connected_; }

  // True once the owner has hung up on it, waiting at most `bound`.
  bool HungUpWithin(std::chrono::milliseconds bound) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    char byte = 0;
    return read(fd_, &byte, 1) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace testsupport
