/*
 * Sits between clients and a session bus through a socket of its own. The first answered_
 * connections are forwarded byte for byte to the bus's unix path; later ones are accepted but
 * never read, so their callers hang. One thread polls a stop pipe, the listener and each forwarded
 * end, and the destructor writes to the pipe to end it.
 */
#include "tests/support/holding_session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

namespace testsupport {
namespace {

// Opens a connection to a Unix socket path and returns -1 on any failure, including a path too
// long for sun_path.
int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  std::strcpy(address.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes all of it, unless the other side is gone.
bool WriteAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t written = send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

HoldingSessionBus::HoldingSessionBus(const std::string& busAddress, int answered)
    : answered_(answered) {
  const std::string prefix = "unix:path=";
  if (busAddress.compare(0, prefix.size(), prefix) != 0) return;
  // Takes the path up to the first comma, or to the end when find gives npos:
  // unix:path=/run/b,guid=x gives /run/b.
  target_ = busAddress.substr(prefix.size(), busAddress.find(',') - prefix.size());
  const std::string path = folder_.path() + "/bus";
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener_ < 0 || path.size() >= sizeof(address.sun_path) ||
      pipe2(stop_, O_CLOEXEC) != 0) {
    return;
  }
  std::strcpy(address.sun_path, path.c_str());
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0) {
    return;
  }
  address_ = prefix + path;
  thread_ = std::thread([this] { Serve(); });
}

HoldingSessionBus::~HoldingSessionBus() {
  if (thread_.joinable()) {
    const char stop = 0;
    // If the stop byte cannot be written, the thread cannot be told to end, so it is detached
    // rather than joined.
    if (write(stop_[1], &stop, 1) == 1) thread_.join();
    else thread_.detach();
  }
  for (int fd : {listener_, stop_[0], stop_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void HoldingSessionBus::Serve() {
  std::map<int, int> peers;  // each passed-through end and the other end
  std::vector<int> held;
  for (;;) {
    std::vector<pollfd> polled{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [fd, other] : peers) polled.push_back({fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents != 0) break;
    if (polled[1].revents != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Every accepted client counts; past answered_, clients are only kept open until the
        // thread ends.
        if (connections_++ < answered_) {
          const int bus = ConnectTo(target_);
          if (bus >= 0) {
            peers[client] = bus;
            peers[bus] = client;
          } else {
            close(client);
          }
        } else {
          held.push_back(client);
        }
      }
    }
    for (std::size_t i = 2; i < polled.size(); ++i) {
      // An fd erased earlier in this pass, as the partner of an end that closed, is skipped.
      if (polled[i].revents == 0 || peers.count(polled[i].fd) == 0) continue;
      const int from = polled[i].fd;
      const int to = peers[from];
      char buffer[65536];
      const ssize_t got = recv(from, buffer, sizeof(buffer), 0);
      // End of stream, a read error or a failed write closes both ends of the pair.
      if (got > 0 && WriteAll(to, buffer, got)) continue;
      peers.erase(from);
      peers.erase(to);
      close(from);
      close(to);
    }
  }
  for (const auto& [fd, other] : peers) close(fd);
  for (int fd : held) close(fd);
}

}  // namespace testsupport
