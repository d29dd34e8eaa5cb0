// The frames of the single-application channel: a 32-bit big-endian length,
// then that many bytes of UTF-8 text. A stream may bring several frames in one
// read, or one frame in many; the reader gives back each whole message once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MessageFrameReader {
 public:
  // Longer messages are refused: no peer of ours sends one.
  static constexpr std::uint32_t kMaxMessage = 1 << 20;

  static std::string Encode(const std::string& message);

  // Adds bytes as they came from the peer; ignored once the stream is broken.
  void Append(const char* data, std::size_t size);
  // Takes the next whole message; false when none is complete yet, or when
  // the stream is broken.
  bool Next(std::string* message);
  // A frame announced more than kMaxMessage bytes: nothing after it can be
  // trusted, and the peer is to be hung up on.
  bool broken() const { return broken_; }
  // Bytes held for messages not complete yet.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  bool broken_ = false;
};

}  // namespace platform
