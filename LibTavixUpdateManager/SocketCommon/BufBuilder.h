// The package buffer: a growable byte buffer whose first 512 bytes live
// inside the object. Shared (boost::shared_ptr) between the send queue, the
// callbacks and a received package, never copied.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace SocketNamespace {

// malloc/realloc/free, so a heap block grows in place when it can.
struct TrivialAllocator {
  static void* Malloc(std::size_t size) { return std::malloc(size); }
  static void* Realloc(void* block, std::size_t size) { return std::realloc(block, size); }
  static void Free(void* block) { std::free(block); }
};

template <class Allocator>
class _BufBuilder {
 public:
  static constexpr std::size_t kInsideSize = 512;

  _BufBuilder() = default;
  ~_BufBuilder() {
    if (data_ != inside_) Allocator::Free(data_);
  }
  _BufBuilder(const _BufBuilder&) = delete;
  _BufBuilder& operator=(const _BufBuilder&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for n bytes in all; false when memory runs out (content kept).
  bool Reserve(std::size_t n) {
    if (n <= capacity_) return true;
    std::size_t next = 64;
    while (next < n) {
      if (next > (static_cast<std::size_t>(-1) >> 1)) return false;
      next <<= 1;
    }
    if (next <= kInsideSize) {
      capacity_ = next;
      return true;
    }
    if (data_ == inside_) {
      char* block = static_cast<char*>(Allocator::Malloc(next));
      if (!block) return false;
      std::memcpy(block, inside_, size_);
      data_ = block;
    } else {
      char* block = static_cast<char*>(Allocator::Realloc(data_, next));
      if (!block) return false;
      data_ = block;
    }
    capacity_ = next;
    return true;
  }

  // Sets the used length (growing when needed); new bytes are unspecified.
  bool Resize(std::size_t n) {
    if (!Reserve(n)) return false;
    size_ = n;
    return true;
  }

  bool Append(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    if (!Reserve(size_ + n)) return false;
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }

  bool AppendByte(unsigned char byte) { return Append(&byte, 1); }

 private:
  char inside_[kInsideSize];
  char* data_ = inside_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInsideSize;
};

using PackageBuffer = _BufBuilder<TrivialAllocator>;

}  // namespace SocketNamespace
