/*
 * Reads the peer's credentials from the kernel with SO_PEERCRED and compares their user id; a
 * failed call or a short answer counts as no match.
 */
#include "platform/sync/peer_user.h"

#include <sys/socket.h>
#include <unistd.h>

#include <type_traits>

namespace platform::sync {

static_assert(std::is_same<uid_t, unsigned int>::value, "user ids are passed as unsigned int");

bool PeerRunsAs(int fd, unsigned int userId) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == userId;
}

bool PeerIsSameUser(int fd) { return PeerRunsAs(fd, getuid()); }

}  // namespace platform::sync
