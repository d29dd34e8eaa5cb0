#include "muxer/TsFileHead.h"

#include <fstream>

#include "muxer/TsMuxer.h"

TsFileHead ReadTsFileHead(const std::string& nativePath) {
  constexpr std::size_t kPacketSize = TsMuxer::kPacketSize;
  constexpr char kSyncByte = 0x47;
  std::ifstream file(nativePath, std::ios::binary);
  if (!file.is_open()) return TsFileHead::Unreadable;
  char head[3 * kPacketSize];
  if (!file.read(head, sizeof(head))) {
    // Only an end met early says the file is too short; a read that failed
    // says nothing of what the file holds.
    return file.bad() || !file.eof() ? TsFileHead::Unreadable : TsFileHead::NoStream;
  }
  const bool synced = head[0] == kSyncByte && head[kPacketSize] == kSyncByte &&
                      head[2 * kPacketSize] == kSyncByte;
  return synced ? TsFileHead::Stream : TsFileHead::NoStream;
}

bool CouldBeTransportStream(const std::string& nativePath) {
  return ReadTsFileHead(nativePath) == TsFileHead::Stream;
}
