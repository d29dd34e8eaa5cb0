// A byte queue that grows to exactly what an append needs and never shrinks:
// the sound queues settle at their working size after the first seconds.
#pragma once

#include <cstddef>

namespace mixta_ap {

class ByteFifo {
 public:
  explicit ByteFifo(std::size_t initialCapacity);
  ~ByteFifo();
  ByteFifo(const ByteFifo&) = delete;
  ByteFifo& operator=(const ByteFifo&) = delete;

  // False (and nothing appended) when memory for the growth is not to be had.
  bool Append(const unsigned char* data, std::size_t bytes);
  // Takes exactly bytes from the front into out; false, with nothing taken,
  // when fewer are queued.
  bool Take(unsigned char* out, std::size_t bytes);

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace mixta_ap
