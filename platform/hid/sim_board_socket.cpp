/*
 * Links an out-of-process board to a SimHidBus. Listen and Connect make the Unix seqpacket
 * sockets, and SimBoardSocketLink::Impl runs one thread that connects, plugs a SocketBoardDevice
 * for as long as the connection lasts, then waits and tries again. Each received message becomes
 * one input report on the bus, and each host write is sent as one message. The eventfd stopFd_
 * ends a blocked poll and the condition variable wake_ ends the retry wait, so destruction can
 * join the thread from either state.
 */
#include "platform/hid/sim_board_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/hid/sim_board.h"
#include "platform/sync/peer_user.h"

namespace platform::hid {

namespace sim_socket {

namespace {
// An empty path, or one as long as sun_path or longer, is refused; the memset leaves the
// terminating zero in place.
bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}
}  // namespace

int Listen(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Removes whatever file is at the path, so bind does not fail on an address already in use.
  unlink(path.c_str());
  // Created without rights for others, so no other user can even connect.
  const mode_t previous = umask(0077);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(previous);
  // The backlog is 4 pending connections.
  if (!bound || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Connect(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The listener's user is checked after connecting; a mismatch closes the socket and returns -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !sync::PeerIsSameUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace sim_socket

namespace {

// The remote board as the bus sees it: host writes go out as messages.
class SocketBoardDevice : public SimHidDevice {
 public:
  explicit SocketBoardDevice(int fd) : fd_(fd) {}

  int OnWrite(const Report& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return -1;
    // MSG_NOSIGNAL makes a vanished peer give an error return instead of SIGPIPE; a seqpacket send
    // carries the whole report as one message.
    const ssize_t sent = send(fd_, report.data(), report.size(), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
  }

  // The connection is closed by the link, after which writes fail.
  void Disconnect() {
    // Runs before Run closes the fd, so a later host write gets -1 rather than using a closed or
    // reused descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int fd_;
};

}  // namespace

class SimBoardSocketLink::Impl {
 public:
  Impl(SimHidBus& bus, std::string socketPath, std::chrono::milliseconds retry)
      : bus_(bus), socketPath_(std::move(socketPath)), retry_(retry) {
    // The eventfd must exist before the thread starts, as Serve polls it.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }

  // Order: set stopping_ and notify to end a retry wait, write the eventfd to end a blocked poll,
  // then join before closing the fd.
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    const uint64_t one = 1;
    if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0) {
      // The retry wait above still ends the thread.
    }
    thread_.join();
    if (stopFd_ >= 0) close(stopFd_);
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void Run() {
    while (!Stopping()) {
      const int fd = sim_socket::Connect(socketPath_);
      if (fd >= 0) {
        Serve(fd);
        close(fd);
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate returns at once if stopping_ is already set; otherwise the thread sleeps
      // retry_ even after a connection ended, for example 2 s with the default.
      wake_.wait_for(lock, retry_, [this] { return stopping_; });
    }
  }

  void Serve(int fd) {
    auto device = std::make_shared<SocketBoardDevice>(fd);
    // Each connection plugs a new device with a new bus path, for example sim-hid-0001 and then
    // sim-hid-0002 after a reconnect.
    const std::string path = bus_.Plug(device, SimBoard::Info());
    // A message longer than 1024 bytes is cut to 1024 by recv, and the rest of it is discarded.
    uint8_t buffer[1024];
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A stop request wins over pending data.
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      // A negative result, an error, also ends the connection.
      if (got <= 0) break;  // 0: the board went away
      device->SendInput(Report(buffer, buffer + got));
    }
    // Disconnecting first makes host writes fail; unplugging then marks the open handles gone and
    // tells the watchers.
    device->Disconnect();
    bus_.Unplug(path);
  }

  SimHidBus& bus_;
  const std::string socketPath_;
  const std::chrono::milliseconds retry_;
  int stopFd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The link thread starts as soon as the object is built.
SimBoardSocketLink::SimBoardSocketLink(SimHidBus& bus, std::string socketPath,
                                       std::chrono::milliseconds retry)
    : impl_(std::make_unique<Impl>(bus, std::move(socketPath), retry)) {}

SimBoardSocketLink::~SimBoardSocketLink() = default;

}  // namespace platform::hid
