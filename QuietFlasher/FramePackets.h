// The touch frame's HID reports. In application mode the host writes 64-byte
// reports whose first byte is the report id; in DFU mode 65-byte reports
// whose first byte is report id 0. Every other byte is 0. Replies are 64
// bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quietflasher {

using Packet = std::vector<std::uint8_t>;

constexpr std::size_t kApplicationReportBytes = 64;
constexpr std::size_t kDfuReportBytes = 65;
constexpr std::size_t kReplyBytes = 64;
constexpr std::size_t kBlockBytes = 57;
constexpr std::size_t kDfuInfoBytes = 36;
constexpr std::size_t kDfuInfoOffset = 6;

// Application mode: the report id is the matched usage (6 when none).
std::uint8_t ApplicationReportId(int usage);
// The id a model reply carries (5 when no usage matched).
std::uint8_t ModelReplyId(int usage);

Packet ToDfuPacket(int usage);       // [id] 55 DF FF
Packet ModelQueryPacket(int usage);  // [id] 55 C1 FF

Packet InfoPacket();   // 00 "INFO02."
Packet ResetPacket();  // 00 "RESET.."
Packet RequestPacket(std::uint16_t blockCount);  // 00 "REQ." count
// 00 "DAT." index length data (at most 57 bytes of data, zero-filled).
Packet DataPacket(std::uint16_t blockIndex, const std::uint8_t* data, std::size_t length);
Packet EndPacket(std::uint32_t checksum);  // 00 "END." checksum

// The model in a model reply: the text from byte 1 up to the first "+" (the
// whole text when there is none), ending at the first zero byte or after the
// reply's 63 text bytes. nullopt unless the reply is complete, carries the
// expected id and byte 1 is above 0x11.
std::optional<std::string> ModelFromReply(const std::uint8_t* reply, int length,
                                          std::uint8_t expectedId);

// REQ and END are acknowledged with 'O' at byte 2; DAT with its index at
// bytes 2..3. A reply must be complete.
bool IsOkReply(const std::uint8_t* reply, int length);
bool IsBlockAck(const std::uint8_t* reply, int length, std::uint16_t blockIndex);

// Text safe for an ASCII line: bytes outside 0x20..0x7E as "\xNN".
std::string PrintableAscii(const std::string& text);

}  // namespace quietflasher
