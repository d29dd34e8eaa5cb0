// The smallest file the leftover scan takes for a transport stream: three
// 188-byte packets, each starting with the sync byte.
#pragma once

#include <string>

namespace savingtest {

inline std::string TransportStreamHead() {
  std::string packets(3 * 188, '\xff');
  for (std::size_t at = 0; at < packets.size(); at += 188) packets[at] = 0x47;
  return packets;
}

}  // namespace savingtest
