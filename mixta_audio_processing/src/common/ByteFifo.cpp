/*
 * Keeps queued bytes contiguous at the front of one heap block. Append uses realloc to grow the
 * block to exactly the size needed, and Take copies bytes from the front, then shifts the rest
 * down with memmove. Each Take therefore costs time in proportion to what remains queued.
 */
#include "common/ByteFifo.h"

#include <cstdlib>
#include <cstring>

namespace mixta_ap {

ByteFifo::ByteFifo(std::size_t initialCapacity)
    : data_(static_cast<unsigned char*>(std::malloc(initialCapacity))),
      capacity_(data_ != nullptr ? initialCapacity : 0) {}

ByteFifo::~ByteFifo() { std::free(data_); }

bool ByteFifo::Append(const unsigned char* data, std::size_t bytes) {
  if (bytes == 0) return true;
  if (data == nullptr) return false;
  const std::size_t needed = size_ + bytes;
  if (needed < size_) return false;  // size_t wrapped
  if (needed > capacity_) {
    auto* grown = static_cast<unsigned char*>(std::realloc(data_, needed));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = needed;
  }
  std::memcpy(data_ + size_, data, bytes);
  size_ = needed;
  return true;
}

bool ByteFifo::Take(unsigned char* out, std::size_t bytes) {
  // Checked before the zero case, so Take of zero bytes succeeds even on an empty queue.
  if (bytes > size_) return false;
  if (bytes == 0) return true;
  std::memcpy(out, data_, bytes);
  size_ -= bytes;
  std::memmove(data_, data_ + bytes, size_);
  return true;
}

}  // namespace mixta_ap
