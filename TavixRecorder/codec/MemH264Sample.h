// One encoded H.264 access unit in Annex B form, as the encoders deliver it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MemH264Sample {
 public:
  // A zero-filled buffer of length bytes, none of them valid yet.
  explicit MemH264Sample(std::size_t length);

  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  std::size_t Capacity() const { return data_.size(); }

  // Bytes at the start of Data() that hold the access unit. Never more than
  // the buffer holds: a larger value is cut to Capacity().
  uint32_t Size() const { return size_; }
  void SetSize(uint32_t size);

  // Presentation time in milliseconds.
  int64_t Pts() const { return pts_; }
  void SetPts(int64_t pts) { pts_ = pts; }

  // Exchanges the byte buffer with other; the valid size is left to the caller.
  void SwapData(std::vector<uint8_t>& other);

 private:
  std::vector<uint8_t> data_;
  uint32_t size_ = 0;
  int64_t pts_ = 0;
};
