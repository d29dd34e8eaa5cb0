/*
 * Builds the abstract address "tavix-<kind>/[namespace/]<name>": the zeroed sun_path keeps its
 * first byte 0, which marks the name abstract, and the name follows, cut to fit. The returned
 * length counts only the bytes used, because abstract names match by exact length.
 */
#include "platform/sync/abstract_name.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform::sync {

socklen_t MakeAbstractAddress(const std::string& kind, const std::string& name,
                              sockaddr_un* address) {
  std::string abstractName = "tavix-" + kind + "/";
  if (const char* ns = std::getenv("TAVIX_SYNC_NAMESPACE")) abstractName += std::string(ns) + "/";
  abstractName += name;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const std::size_t room = sizeof(address->sun_path) - 1;
  const std::size_t length = abstractName.size() < room ? abstractName.size() : room;
  std::memcpy(address->sun_path + 1, abstractName.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace platform::sync
