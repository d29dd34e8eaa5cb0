// A clock that stands still until the test moves it, and tells the test
// when something waits on it and until when: periodic work is then driven
// step by step, whatever the machine's load.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "tavix_platform_export.h"

namespace platform::clock {

class TAVIX_PLATFORM_EXPORT ManualClock final : public Clock {
 public:
  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline, const std::function<bool()>& done) override;

  // Moves the clock on and wakes the waits it ends. Not called while an
  // object that waits on the clock is being destroyed.
  void Advance(std::chrono::milliseconds step);

  // How many waits have begun so far.
  std::size_t WaitsBegun() const;
  // False when fewer than `count` waits have begun within `bound` (real time).
  bool AwaitWaitsBegun(std::size_t count, std::chrono::milliseconds bound) const;
  // The earliest deadline of the waits under way; none when nothing waits.
  std::optional<TimePoint> NextDeadline() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* wake;
    TimePoint deadline;
  };

  mutable std::mutex _mutex;
  mutable std::condition_variable _waitBegun;
  TimePoint _now{};
  std::size_t _waitsBegun = 0;
  std::vector<std::shared_ptr<Waiter>> _waiters;
};

}  // namespace platform::clock
