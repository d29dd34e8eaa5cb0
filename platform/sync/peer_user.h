// Who is at the other end of a local socket. Every channel between our
// processes (the named event, the single-application message, the simulated
// board) hears only processes of its own user; the kernel vouches for the
// peer's user (SO_PEERCRED), so nothing the peer sends can claim another.
#pragma once

#include "tavix_platform_export.h"

namespace platform::sync {

// True when the process at the other end of the connected Unix socket `fd`
// runs as this process's user; false for another user and for anything
// whose peer cannot be told (not a Unix socket, not connected).
TAVIX_PLATFORM_EXPORT bool PeerIsSameUser(int fd);

// The same against a given user id (the check PeerIsSameUser makes with ours).
TAVIX_PLATFORM_EXPORT bool PeerRunsAs(int fd, unsigned int userId);

}  // namespace platform::sync
