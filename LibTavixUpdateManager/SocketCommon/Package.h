// The package format of the update service's connection:
//   0xAD | payload length (u32 BE) | 0 0 | command length (u8) |
//   body length & 0xFF (u8) | command | body | 0xDA
// The payload is the command followed by the body.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "LibTavixUpdateManager/SocketCommon/BufBuilder.h"
#include "tavix_update_export.h"

namespace SocketNamespace {

using PackagePtr = boost::shared_ptr<PackageBuffer>;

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

// Cuts a received byte stream into whole packages by the payload length in
// each head. The bytes are received straight into the space it gives: first
// the rest of a head, then the rest of its package, so no read runs past a
// package. A package's memory grows with the bytes that arrive, not with
// what its head announces.
class TAVIX_UPDATE_EXPORT PackageAssembler {
 public:
  PackageAssembler() = default;
  PackageAssembler(const PackageAssembler&) = delete;
  PackageAssembler& operator=(const PackageAssembler&) = delete;

  // Where the next received bytes go, and how many may go there at most
  // (never 0); false when there is no memory for them.
  bool NextSpace(unsigned char** bytes, std::size_t* size);
  // Takes the count of bytes just received into the space NextSpace gave.
  // False when the stream is broken (a head announcing more than
  // kMaxPackageSize); a package those bytes complete goes to *whole.
  bool Received(std::size_t bytes, PackagePtr* whole);
  // Forgets a package begun.
  void Reset();

 private:
  unsigned char m_head[kHeadSize] = {};
  std::size_t m_receivedHeadSize = 0;
  PackagePtr m_package;  // what has come of the package, once its head is complete
  std::size_t m_packageSize = 0;
  std::size_t m_spaceGiven = 0;
};

}  // namespace SocketNamespace
