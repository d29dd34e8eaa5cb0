/*
 * Encodes, checks and reassembles the framed packages of Package.h. BuildPackage writes head,
 * command, body and end byte into one buffer, and SplitPackage reads them back. PackageAssembler
 * first fills the nine-byte head array, then a growing PackageBuffer of the size that head gives.
 * When the package is complete it hands it out and resets.
 */
#include "LibTavixUpdateManager/SocketCommon/Package.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>

#include "platform/log/logging.h"

namespace SocketNamespace {
namespace {

// Two-digit hex, sixteen bytes per line, for the log of a refused head.
std::string HexDump(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char item[8];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(item, sizeof(item), "%02x ", bytes[i]);
    text += item;
    if (i % 16 == 15) text += '\n';
  }
  return text;
}

}  // namespace

bool BuildPackage(const std::string& command, const void* body, std::size_t bodyLength,
                  PackageBuffer* out) {
  if (command.size() > 0xFF) return false;
  const std::uint64_t payload = command.size() + static_cast<std::uint64_t>(bodyLength);
  if (payload + kPackageOverhead > kMaxPackageSize) return false;
  // Example: command "ab" with a 300-byte body gives payload 302, so the head is AD 00 00 01 2E 00
  // 00 02 2C and the whole package is 312 bytes.
  const unsigned char head[kHeadSize] = {
      kStartByte,
      static_cast<unsigned char>(payload >> 24),
      static_cast<unsigned char>(payload >> 16),
      static_cast<unsigned char>(payload >> 8),
      static_cast<unsigned char>(payload),
      0,
      0,
      static_cast<unsigned char>(command.size()),
      static_cast<unsigned char>(bodyLength & 0xFF),
  };
  // With the full size reserved first, the appends after it cannot fail for lack of memory.
  out->Resize(0);
  return out->Reserve(static_cast<std::size_t>(payload) + kPackageOverhead) &&
         out->Append(head, sizeof(head)) && out->Append(command.data(), command.size()) &&
         out->Append(body, bodyLength) && out->AppendByte(kEndByte);
}

std::uint32_t PayloadLengthOf(const unsigned char* head) {
  return (static_cast<std::uint32_t>(head[1]) << 24) | (static_cast<std::uint32_t>(head[2]) << 16) |
         (static_cast<std::uint32_t>(head[3]) << 8) | static_cast<std::uint32_t>(head[4]);
}

bool SplitPackage(const char* package, std::size_t size, std::string* command, std::string* body) {
  if (size < kPackageOverhead) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(package);
  const std::uint64_t payload = PayloadLengthOf(head);
  const std::size_t commandLength = head[7];
  if (payload + kPackageOverhead > size || commandLength > payload) return false;
  command->assign(package + kHeadSize, commandLength);
  body->assign(package + kHeadSize + commandLength, static_cast<std::size_t>(payload) - commandLength);
  return true;
}

bool PackageAssembler::NextSpace(unsigned char** bytes, std::size_t* size) {
  if (!m_package) {
    *bytes = m_head + m_receivedHeadSize;
    *size = kHeadSize - m_receivedHeadSize;
  } else {
    // Example: for a 200000-byte package the buffer grows from 512 to 65536, then to 131072, then
    // by a reserve of 200000 that the buffer rounds up to 262144; each space still ends at the
    // package end.
    constexpr std::size_t kFirstGrowth = 0x10000;
    const std::size_t received = m_package->size();
    if (m_package->capacity() == received &&
        !m_package->Reserve(std::min(m_packageSize, std::max(received * 2, kFirstGrowth))))
      return false;
    *bytes = reinterpret_cast<unsigned char*>(m_package->data()) + received;
    *size = std::min(m_package->capacity(), m_packageSize) - received;
  }
  // Kept so Received can refuse a count larger than the space handed out.
  m_spaceGiven = *size;
  return true;
}

bool PackageAssembler::Received(std::size_t bytes, PackagePtr* whole) {
  if (bytes > m_spaceGiven) {
    TLOG(3) << "error, received more than there was room for, " << bytes << " > " << m_spaceGiven;
    return false;
  }
  m_spaceGiven = 0;
  if (!m_package) {
    m_receivedHeadSize += bytes;
    if (m_receivedHeadSize < kHeadSize) return true;
    const std::uint64_t payload = PayloadLengthOf(m_head);
    // BuildPackage uses the same limit, so a head announcing more than 64 MiB breaks the stream
    // before any memory is taken for it.
    if (payload + kPackageOverhead > kMaxPackageSize) {
      TLOG(3) << "error, whole package size more than max package size=" << kMaxPackageSize << " byte, payload "
              << payload << "\n" << HexDump(m_head, kHeadSize);
      return false;
    }
    m_package = boost::make_shared<PackageBuffer>();
    m_package->Append(m_head, kHeadSize);  // fits the buffer's own space
    m_packageSize = static_cast<std::size_t>(payload) + kPackageOverhead;
    return true;
  }
  m_package->Resize(m_package->size() + bytes);  // within the space given
  // The size reaches m_packageSize exactly, because every space given ends at the package end.
  if (m_package->size() == m_packageSize) {
    *whole = std::move(m_package);
    Reset();
  }
  return true;
}

void PackageAssembler::Reset() {
  m_receivedHeadSize = 0;
  m_package.reset();
  m_packageSize = 0;
  m_spaceGiven = 0;
}

}  // namespace SocketNamespace
