// The time that periodic work keeps: now, and a wait for a moment that a
// condition may cut short. The program runs on the steady clock; tests hand
// their own clock to what they drive and move it themselves (sim_clock.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tavix_platform_export.h"

namespace platform::clock {

class TAVIX_PLATFORM_EXPORT Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock();

  virtual TimePoint Now() const = 0;

  // Waits on `wake`, whose mutex `lock` holds, until `done` is true or the
  // clock has reached `deadline`; returns `done`. Whoever makes `done` true
  // notifies `wake`.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint deadline, const std::function<bool()>& done) = 0;
};

// std::chrono::steady_clock.
TAVIX_PLATFORM_EXPORT Clock& SteadyClock();

}  // namespace platform::clock
