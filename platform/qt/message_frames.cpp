/*
 * Frames each message with a 4-byte big-endian length and takes messages back out of a byte
 * stream. buffer_ holds the received bytes and start_ marks the next unread frame.
 */
#include "platform/qt/message_frames.h"

namespace platform {
namespace {

constexpr std::size_t kHeader = 4;

}  // namespace

std::string MessageFrameReader::Encode(const std::string& message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string frame;
  frame.reserve(kHeader + message.size());
  // Writes the most significant byte first, so "hi" gets 00 00 00 02 before it.
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return frame + message;
}

void MessageFrameReader::Append(const char* data, std::size_t size) {
  if (broken_ || size == 0) return;
  // What was taken already goes before the buffer grows.
  buffer_.erase(0, start_);
  start_ = 0;
  buffer_.append(data, size);
}

bool MessageFrameReader::Next(std::string* message) {
  if (broken_ || pending() < kHeader) return false;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kHeader; ++i) {
    length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  }
  // The length is checked before waiting for the body, so an oversize frame breaks the stream at
  // once instead of being buffered.
  if (length > kMaxMessage) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return false;
  }
  // start_ is left where it is, so the header is read again once more bytes arrive.
  if (pending() - kHeader < length) return false;
  message->assign(buffer_, start_ + kHeader, length);
  start_ += kHeader + length;
  // The buffer is reset when all of it is taken, so no consumed bytes are kept.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return true;
}

}  // namespace platform
