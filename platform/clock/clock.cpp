/*
 * Supplies the production clock, which reads std::chrono::steady_clock and waits on the caller's
 * condition variable.
 */
#include "platform/clock/clock.h"

namespace platform::clock {
namespace {

class Steady final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline, const std::function<bool()>& done) override {
    // The predicate form rechecks done after every wake-up, so spurious wake-ups never end the
    // wait early, and it returns done's value at the deadline.
    return wake.wait_until(lock, deadline, done);
  }
};

}  // namespace

Clock::~Clock() = default;

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

}  // namespace platform::clock
