// Keeps a failure that repeats on every frame from filling the log: the
// first occurrence is logged, then at most one line per interval, which
// tells how often it happened meanwhile.
#pragma once

#include <chrono>
#include <cstdint>

class CaptureFailureLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CaptureFailureLog(std::chrono::milliseconds interval = std::chrono::seconds(5))
      : interval_(interval) {}

  // Counts one occurrence; returns how many occurred since the last logged
  // one (this one included) when this one is to be logged, else 0.
  std::uint64_t Occur(Clock::time_point now = Clock::now()) {
    ++pending_;
    if (logged_ && now - last_ < interval_) return 0;
    logged_ = true;
    last_ = now;
    const std::uint64_t count = pending_;
    pending_ = 0;
    return count;
  }

  // The failure has cleared: the next occurrence is logged at once.
  void Reset() {
    logged_ = false;
    pending_ = 0;
  }

 private:
  std::chrono::milliseconds interval_;
  bool logged_ = false;
  Clock::time_point last_{};
  std::uint64_t pending_ = 0;
};
