#include "LibTavixUpdateManager/SocketCommon/Package.h"

namespace SocketNamespace {

bool BuildPackage(const std::string& command, const void* body, std::size_t bodyLength,
                  PackageBuffer* out) {
  if (command.size() > 0xFF) return false;
  const std::uint64_t payload = command.size() + static_cast<std::uint64_t>(bodyLength);
  if (payload + kPackageOverhead > kMaxPackageSize) return false;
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

}  // namespace SocketNamespace
