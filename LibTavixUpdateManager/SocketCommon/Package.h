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
// each head. The bytes are received straight into Space(): first the rest of
// a head, then the rest of its package, so no read runs past a package.
class TAVIX_UPDATE_EXPORT PackageAssembler {
 public:
  PackageAssembler() = default;
  PackageAssembler(const PackageAssembler&) = delete;
  PackageAssembler& operator=(const PackageAssembler&) = delete;

  // Where the next received bytes go, and how many may go there at most.
  unsigned char* Space();
  std::size_t SpaceSize() const;
  // Takes the count of bytes just received into Space(). False when the
  // stream is broken (a head announcing more than kMaxPackageSize, or no
  // memory for the package); a package those bytes complete goes to *whole.
  bool Received(std::size_t bytes, PackagePtr* whole);
  // Forgets a package begun.
  void Reset();

 private:
  unsigned char m_head[kHeadSize] = {};
  std::size_t m_receivedHeadSize = 0;
  PackagePtr m_package;  // the package being received, once its head is complete
  std::size_t m_packageReceived = 0;
};

}  // namespace SocketNamespace
