#include "platform/sync/named_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sync/abstract_name.h"
#include "platform/sync/peer_user.h"

namespace platform::sync {
namespace {

constexpr char kSignalByte = 'S';
// How long a peer that connected may take to send its byte.
constexpr std::chrono::milliseconds kPeerByteTimeout{1000};
// Connections waiting for their byte at once; more would only hold file
// descriptors for peers that do not speak.
constexpr std::size_t kMaxWaitingPeers = 64;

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
  // A connection whose signal byte has not come yet. Each is given up at its
  // own deadline, so a peer that stays silent delays no other.
  struct Peer {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  std::string name;
  bool owner = false;
  int listenFd = -1;
  int selfSignalFd = -1;  // Set() by the owner itself; a read takes them all
  int closeFd = -1;
  std::atomic<bool> closed{false};
  std::vector<Peer> peers;  // used by the waiting thread only

  ~Impl() {
    for (int fd : {listenFd, selfSignalFd, closeFd}) {
      if (fd >= 0) close(fd);
    }
    for (const Peer& peer : peers) close(peer.fd);
  }

  // Takes every connection waiting at the socket; peers of another user are
  // hung up on at once. True when one was taken.
  bool AcceptPeers() {
    bool accepted = false;
    for (;;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        // Out of descriptors: a silent peer makes room, or the connection
        // waits for the next pass.
        if ((errno == EMFILE || errno == ENFILE) && !peers.empty()) {
          close(peers.front().fd);
          peers.erase(peers.begin());
          continue;
        }
        return accepted;
      }
      if (!PeerIsSameUser(fd)) {
        close(fd);
        continue;
      }
      if (peers.size() >= kMaxWaitingPeers) {
        // The oldest has waited longest for its byte: it goes first.
        close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({fd, std::chrono::steady_clock::now() + kPeerByteTimeout});
      accepted = true;
    }
  }

  // One pass over the socket and the peers that poll found ready (revents
  // holds one entry per peer, in order): true when a peer sent the signal
  // byte. A peer that spoke, hung up or ran out of time is closed.
  bool HearPeers(const std::vector<short>& revents) {
    bool signalled = false;
    const auto now = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool done = false;
      if (i < revents.size() && revents[i] != 0) {
        char byte = 0;
        const ssize_t got = read(peer.fd, &byte, 1);
        if (got == 1 && byte == kSignalByte) signalled = true;
        done = got >= 0 || (errno != EAGAIN && errno != EINTR);
      }
      if (!done && now >= peer.deadline) done = true;
      if (done) {
        close(peer.fd);
      } else {
        peers[kept++] = peer;
      }
    }
    peers.resize(kept);
    return signalled;
  }

  // Milliseconds until the first peer's deadline; -1 without peers.
  int PollTimeoutMs() const {
    if (peers.empty()) return -1;
    auto first = peers.front().deadline;
    for (const Peer& peer : peers) first = std::min(first, peer.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        first - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
  }

  enum class Poll { Signalled, Closed, Nothing };

  // Waits (timeoutMs as poll takes it) for the close, the owner's own Set(),
  // a new connection or a peer's byte, and handles what came; *accepted
  // tells whether new connections were taken.
  Poll PollOnce(int timeoutMs, bool* accepted = nullptr) {
    std::vector<pollfd> fds = {{closeFd, POLLIN, 0}, {selfSignalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
    for (const Peer& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) return errno == EINTR ? Poll::Nothing : Poll::Closed;
    if (fds[0].revents != 0) return Poll::Closed;
    bool signalled = (fds[1].revents & POLLIN) && ReadCounter(selfSignalFd);
    std::vector<short> revents;
    for (std::size_t i = 3; i < fds.size(); ++i) revents.push_back(fds[i].revents);
    if (HearPeers(revents)) signalled = true;
    const bool taken = (fds[2].revents & POLLIN) && AcceptPeers();
    if (accepted != nullptr) *accepted = taken;
    return signalled ? Poll::Signalled : Poll::Nothing;
  }

  // An auto-reset event is either signalled or not: whatever signals wait
  // when one is taken are taken with it, also those of peers that connected
  // meanwhile and already spoke.
  void TakeWaitingSignals() {
    for (;;) {
      bool accepted = false;
      if (PollOnce(0, &accepted) != Poll::Signalled && !accepted) return;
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
  // Not blocking: the owner takes every waiting connection in one go.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    switch (impl_->PollOnce(impl_->PollTimeoutMs())) {
      case Impl::Poll::Closed:
        return WaitResult::Closed;
      case Impl::Poll::Signalled:
        impl_->TakeWaitingSignals();
        return WaitResult::Signalled;
      case Impl::Poll::Nothing:
        break;
    }
  }
  return WaitResult::Closed;
}

void NamedEvent::Close() {
  impl_->closed.store(true);
  WriteCounter(impl_->closeFd);
}

}  // namespace platform::sync
