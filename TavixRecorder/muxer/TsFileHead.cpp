#include "muxer/TsFileHead.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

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

namespace {

constexpr std::uint64_t kTicksPerSecond = 90000;
// The first time stamps are in the first packets. The last are looked for
// in pieces from the end, as a key frame may fill the last few hundred KB
// alone (sound frames come every 23 ms otherwise): little is read from a
// slow drive.
constexpr std::uint64_t kPieceBytes = 1392 * 188;  // about 256 KB
constexpr std::uint64_t kMostBytesFromTheEnd = 16 * kPieceBytes;

// The PTS of a PES that starts in this packet, if any.
std::optional<std::uint64_t> PacketPts(const unsigned char* packet) {
  const bool unitStart = (packet[1] & 0x40) != 0;
  const unsigned adaptation = (packet[3] >> 4) & 0x3;
  if (packet[0] != 0x47 || !unitStart || (adaptation & 0x1) == 0) return std::nullopt;
  std::size_t offset = 4;
  if (adaptation == 0x3) offset += 1 + packet[4];
  constexpr std::size_t kPtsEnd = 14;
  if (offset + kPtsEnd > TsMuxer::kPacketSize) return std::nullopt;
  const unsigned char* pes = packet + offset;
  const bool hasPts = (pes[7] & 0x80) != 0;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !hasPts) return std::nullopt;
  return (static_cast<std::uint64_t>((pes[9] >> 1) & 0x07) << 30) |
         (static_cast<std::uint64_t>(pes[10]) << 22) |
         (static_cast<std::uint64_t>(pes[11] >> 1) << 15) |
         (static_cast<std::uint64_t>(pes[12]) << 7) | (static_cast<std::uint64_t>(pes[13]) >> 1);
}

// The earliest and the latest PTS in the packets of a piece of the file.
void NotePts(const std::vector<unsigned char>& bytes, std::optional<std::uint64_t>* earliest,
             std::optional<std::uint64_t>* latest) {
  for (std::size_t at = 0; at + TsMuxer::kPacketSize <= bytes.size(); at += TsMuxer::kPacketSize) {
    const auto pts = PacketPts(bytes.data() + at);
    if (!pts) continue;
    if (!*earliest || *pts < **earliest) *earliest = pts;
    if (!*latest || *pts > **latest) *latest = pts;
  }
}

bool ReadPiece(std::ifstream& file, std::uint64_t from, std::uint64_t size,
               std::vector<unsigned char>* bytes) {
  bytes->resize(size);
  file.seekg(static_cast<std::streamoff>(from));
  return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes->data()),
                                     static_cast<std::streamsize>(size)));
}

}  // namespace

std::optional<double> ReadTsFileSeconds(const std::string& nativePath) {
  std::ifstream file(nativePath, std::ios::binary | std::ios::ate);
  if (!file.is_open()) return std::nullopt;
  const std::streamoff end = file.tellg();
  if (end <= 0) return std::nullopt;
  // The file is written in whole packets from its start.
  const std::uint64_t length =
      static_cast<std::uint64_t>(end) / TsMuxer::kPacketSize * TsMuxer::kPacketSize;
  std::vector<unsigned char> bytes;
  std::optional<std::uint64_t> earliest;
  std::optional<std::uint64_t> latest;
  std::optional<std::uint64_t> unused;
  if (!ReadPiece(file, 0, std::min(length, kPieceBytes), &bytes)) return std::nullopt;
  NotePts(bytes, &earliest, &unused);
  for (std::uint64_t from = length; !latest && from > 0 && length - from < kMostBytesFromTheEnd;) {
    const std::uint64_t size = std::min(from, kPieceBytes);
    from -= size;
    if (!ReadPiece(file, from, size, &bytes)) return std::nullopt;
    NotePts(bytes, &unused, &latest);
  }
  if (!earliest || !latest || *latest < *earliest) return std::nullopt;
  return static_cast<double>(*latest - *earliest) / kTicksPerSecond;
}
