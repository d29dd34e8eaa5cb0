// The package format of the update service's connection:
//   0xAD | payload length (u32 BE) | 0 0 | command length (u8) |
//   body length & 0xFF (u8) | command | body | 0xDA
// The payload is the command followed by the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LibTavixUpdateManager/SocketCommon/BufBuilder.h"
#include "tavix_update_export.h"

namespace SocketNamespace {

constexpr unsigned char kStartByte = 0xAD;
constexpr unsigned char kEndByte = 0xDA;
constexpr std::size_t kHeadSize = 9;           // start byte and the eight-byte head
constexpr std::size_t kPackageOverhead = 10;   // head and end byte
constexpr std::uint64_t kMaxPackageSize = 0x4000000;

// Builds the package into out (which is emptied first). False for a command
// longer than 255 bytes or a package above kMaxPackageSize.
TAVIX_UPDATE_EXPORT bool BuildPackage(const std::string& command, const void* body,
                                      std::size_t bodyLength, PackageBuffer* out);

// The payload length of a head (the first kHeadSize bytes of a package).
TAVIX_UPDATE_EXPORT std::uint32_t PayloadLengthOf(const unsigned char* head);

// Splits a whole package into command and body; false when it is shorter than
// its head says or its command is longer than its payload.
TAVIX_UPDATE_EXPORT bool SplitPackage(const char* package, std::size_t size, std::string* command,
                                      std::string* body);

}  // namespace SocketNamespace
