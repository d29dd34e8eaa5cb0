// The recording's sound clock: milliseconds on a steady clock since the
// object was made, unaffected by changes of the wall clock.
#pragma once

#include <chrono>

class HighPrecisionMilliseconds {
 public:
  using Clock = std::chrono::steady_clock;

  HighPrecisionMilliseconds() : start(Clock::now()) {}
  explicit HighPrecisionMilliseconds(Clock::time_point origin) : start(origin) {}

  double Elapsed() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  Clock::time_point Start() const { return start; }

 private:
  Clock::time_point start;
};
