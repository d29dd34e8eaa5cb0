#include "muxer/TsFileHead.h"

#include <fstream>

#include "muxer/TsMuxer.h"

bool CouldBeTransportStream(const std::string& nativePath) {
  constexpr std::size_t kPacketSize = TsMuxer::kPacketSize;
  constexpr char kSyncByte = 0x47;
  std::ifstream file(nativePath, std::ios::binary);
  char head[3 * kPacketSize];
  if (!file.read(head, sizeof(head))) return false;
  return head[0] == kSyncByte && head[kPacketSize] == kSyncByte &&
         head[2 * kPacketSize] == kSyncByte;
}
