// Bytes that end right before a page no one may read: a read past their end
// faults at once instead of passing unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool valid() const { return mapping_ != nullptr; }
  uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace testsupport
