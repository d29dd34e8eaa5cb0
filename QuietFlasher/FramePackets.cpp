/*
 * Builds the byte layouts of the frame's reports and checks its replies. DFU packets put a command
 * text after the leading zero report id and write their fields little-endian from byte 5.
 * Application packets carry the report id, 0x55, the command byte and 0xFF. Each reply check
 * requires a full 64-byte read, so a negative or short Read length fails it.
 */
#include "QuietFlasher/FramePackets.h"

#include <cstdio>
#include <cstring>

namespace quietflasher {
namespace {

Packet DfuPacket(const char* command) {
  Packet packet(kDfuReportBytes, 0);
  // The text starts at byte 1; for the four-character commands it ends at byte 4, which leaves
  // byte 5 onward for the fields.
  std::memcpy(packet.data() + 1, command, std::strlen(command));
  return packet;
}

Packet ApplicationPacket(int usage, std::uint8_t command) {
  Packet packet(kApplicationReportBytes, 0);
  packet[0] = ApplicationReportId(usage);
  packet[1] = 0x55;
  packet[2] = command;
  packet[3] = 0xFF;
  return packet;
}

void PutU16(Packet& packet, std::size_t at, std::uint16_t value) {
  packet[at] = static_cast<std::uint8_t>(value & 0xFF);
  packet[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint8_t ApplicationReportId(int usage) {
  return usage == 0 ? 6 : static_cast<std::uint8_t>(usage);
}

std::uint8_t ModelReplyId(int usage) { return usage == 0 ? 5 : static_cast<std::uint8_t>(usage); }

Packet ToDfuPacket(int usage) { return ApplicationPacket(usage, 0xDF); }
Packet ModelQueryPacket(int usage) { return ApplicationPacket(usage, 0xC1); }

Packet InfoPacket() { return DfuPacket("INFO02."); }
Packet ResetPacket() { return DfuPacket("RESET.."); }

Packet RequestPacket(std::uint16_t blockCount) {
  Packet packet = DfuPacket("REQ.");
  PutU16(packet, 5, blockCount);
  return packet;
}

Packet DataPacket(std::uint16_t blockIndex, const std::uint8_t* data, std::size_t length) {
  Packet packet = DfuPacket("DAT.");
  PutU16(packet, 5, blockIndex);
  // Clamped to 57, so the data starting at byte 8 ends at the report's 65th and last byte.
  if (length > kBlockBytes) length = kBlockBytes;
  packet[7] = static_cast<std::uint8_t>(length);
  if (length > 0) std::memcpy(packet.data() + 8, data, length);
  return packet;
}

Packet EndPacket(std::uint32_t checksum) {
  Packet packet = DfuPacket("END.");
  // Least significant byte first, e.g. 0x12345678 gives 78 56 34 12 at bytes 5 to 8.
  for (int i = 0; i < 4; ++i) packet[5 + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
  return packet;
}

std::optional<std::string> ModelFromReply(const std::uint8_t* reply, int length,
                                          std::uint8_t expectedId) {
  // The length test comes first, so a failed Read with a negative length is refused before any
  // byte is looked at.
  if (length != static_cast<int>(kReplyBytes) || reply[0] != expectedId || reply[1] <= 0x11) {
    return std::nullopt;
  }
  std::string text;
  // The model text starts at byte 1, the same byte the 0x11 test checks; copying stops at a zero
  // byte or at byte 63.
  for (std::size_t i = 1; i < kReplyBytes && reply[i] != 0; ++i) {
    text.push_back(static_cast<char>(reply[i]));
  }
  return text.substr(0, text.find('+'));
}

bool IsOkReply(const std::uint8_t* reply, int length) {
  return length == static_cast<int>(kReplyBytes) && reply[2] == 'O';
}

bool IsBlockAck(const std::uint8_t* reply, int length, std::uint16_t blockIndex) {
  // The index is read little-endian, e.g. bytes 2C 01 acknowledge block 300.
  return length == static_cast<int>(kReplyBytes) &&
         (reply[2] | (reply[3] << 8)) == blockIndex;
}

std::string PrintableAscii(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace quietflasher
