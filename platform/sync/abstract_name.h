// Inside the sync facility: the abstract-namespace socket address that stands
// for a named kernel object. Nothing on disk; the kernel frees the name when
// its holder dies. $TAVIX_SYNC_NAMESPACE, when set, keeps separate sets of
// names apart (parallel tests).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "tavix_platform_export.h"

namespace platform::sync {

// kind keeps objects of different kinds apart ("event", "mutex"). Exported
// for tests that play a peer speaking the socket directly.
TAVIX_PLATFORM_EXPORT socklen_t MakeAbstractAddress(const std::string& kind, const std::string& name,
                              sockaddr_un* address);

}  // namespace platform::sync
