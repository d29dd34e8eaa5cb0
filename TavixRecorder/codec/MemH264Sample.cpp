/*
 * Holds a byte buffer and the count of its valid leading bytes; SetSize and SwapData both clip
 * that count to the buffer length.
 */
#include "codec/MemH264Sample.h"

#include <algorithm>

MemH264Sample::MemH264Sample(std::size_t length) : data_(length, 0) {}

void MemH264Sample::SetSize(uint32_t size) {
  size_ = static_cast<uint32_t>(std::min<std::size_t>(size, data_.size()));
}

void MemH264Sample::SwapData(std::vector<uint8_t>& other) {
  data_.swap(other);
  size_ = static_cast<uint32_t>(std::min<std::size_t>(size_, data_.size()));
}
