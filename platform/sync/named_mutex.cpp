/*
 * Holds a name by binding an abstract socket to it. Only one socket can be bound to a name at a
 * time, so a bind that succeeds means Created, and EADDRINUSE means another process holds the
 * name. Closing the descriptor frees the name.
 */
#include "platform/sync/named_mutex.h"

#include <unistd.h>

#include <cerrno>

#include "platform/sync/abstract_name.h"

namespace platform::sync {

NamedMutex::NamedMutex(int fd) : fd_(fd) {}

NamedMutex::~NamedMutex() { close(fd_); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, Opened* opened) {
  sockaddr_un address;
  const socklen_t length = MakeAbstractAddress("mutex", name, &address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *opened = Opened::Failed;
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    *opened = Opened::Created;
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
  }
  // close may change errno, so the bind error is saved first.
  const int error = errno;
  close(fd);
  *opened = error == EADDRINUSE ? Opened::Existing : Opened::Failed;
  return nullptr;
}

}  // namespace platform::sync
