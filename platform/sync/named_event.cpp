#include "platform/sync/named_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sync/abstract_name.h"
#include "platform/sync/peer_user.h"

namespace platform::sync {
namespace {

constexpr char kSignalByte = 'S';
constexpr int kPeerByteTimeoutMs = 1000;

socklen_t MakeAddress(const std::string& name, sockaddr_un* address) {
  return MakeAbstractAddress("event", name, address);
}

bool WriteCounter(int fd) {
  const std::uint64_t one = 1;
  return write(fd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one));
}

bool ReadCounter(int fd) {
  std::uint64_t value = 0;
  return read(fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

}  // namespace

struct NamedEvent::Impl {
  std::string name;
  bool owner = false;
  int listenFd = -1;
  int selfSignalFd = -1;  // Set() by the owner itself; a read takes them all
  int closeFd = -1;
  std::atomic<bool> closed{false};

  ~Impl() {
    for (int fd : {listenFd, selfSignalFd, closeFd}) {
      if (fd >= 0) close(fd);
    }
  }

  // A connection counts as a signal when its peer is of our user and sends
  // the signal byte.
  bool AcceptSignal() {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    bool signalled = false;
    if (PeerIsSameUser(fd)) {
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      if (poll(&p, 1, kPeerByteTimeoutMs) == 1 && read(fd, &byte, 1) == 1) {
        signalled = byte == kSignalByte;
      }
    }
    close(fd);
    return signalled;
  }

  // An auto-reset event is either signalled or not: whatever signals wait
  // when one is taken are taken with it.
  void TakeWaitingSignals() {
    for (;;) {
      pollfd fds[2] = {{selfSignalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
      if (poll(fds, 2, 0) <= 0) return;
      if (fds[0].revents & POLLIN) ReadCounter(selfSignalFd);
      if (fds[1].revents & POLLIN) AcceptSignal();
    }
  }

  bool SignalOwner() const {
    sockaddr_un address;
    const socklen_t length = MakeAddress(name, &address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
              PeerIsSameUser(fd) && send(fd, &kSignalByte, 1, MSG_NOSIGNAL) == 1;
    close(fd);
    return ok;
  }
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name, Opened* opened) {
  auto impl = std::make_unique<Impl>();
  impl->name = name;
  impl->closeFd = eventfd(0, EFD_CLOEXEC);
  if (impl->closeFd < 0) {
    *opened = Opened::Failed;
    return nullptr;
  }
  sockaddr_un address;
  const socklen_t length = MakeAddress(name, &address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *opened = Opened::Failed;
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
    impl->owner = true;
    impl->listenFd = fd;
    impl->selfSignalFd = eventfd(0, EFD_CLOEXEC);
    if (impl->selfSignalFd < 0) {
      *opened = Opened::Failed;
      return nullptr;
    }
    *opened = Opened::Created;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
  }
  const int bindError = errno;
  close(fd);
  if (bindError != EADDRINUSE) {
    *opened = Opened::Failed;
    return nullptr;
  }
  *opened = Opened::Existing;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

bool NamedEvent::Set() {
  if (impl_->owner) return WriteCounter(impl_->selfSignalFd);
  return impl_->SignalOwner();
}

NamedEvent::WaitResult NamedEvent::Wait() {
  if (!impl_->owner) return WaitResult::Closed;
  while (!impl_->closed.load()) {
    pollfd fds[3] = {{impl_->closeFd, POLLIN, 0},
                     {impl_->selfSignalFd, POLLIN, 0},
                     {impl_->listenFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Closed;
    }
    if (fds[0].revents != 0) break;
    bool signalled = (fds[1].revents & POLLIN) && ReadCounter(impl_->selfSignalFd);
    if ((fds[2].revents & POLLIN) && impl_->AcceptSignal()) signalled = true;
    if (signalled) {
      impl_->TakeWaitingSignals();
      return WaitResult::Signalled;
    }
  }
  return WaitResult::Closed;
}

void NamedEvent::Close() {
  impl_->closed.store(true);
  WriteCounter(impl_->closeFd);
}

}  // namespace platform::sync
