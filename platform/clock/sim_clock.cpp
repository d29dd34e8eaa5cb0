/*
 * Implements a clock that moves only in Advance. Each WaitUntil registers a Waiter holding the
 * caller's mutex, condition variable and deadline, so that Advance can wake it and NextDeadline
 * can report the earliest deadline. The begun-waits counter lets a test block until the code under
 * test has reached a wait before it moves the clock.
 */
#include "platform/clock/sim_clock.h"

#include <algorithm>

namespace platform::clock {

Clock::TimePoint ManualClock::Now() const {
  std::lock_guard<std::mutex> guard(_mutex);
  return _now;
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            TimePoint deadline, const std::function<bool()>& done) {
  // The shared pointer serves as the waiter's identity, so removal finds this exact entry even
  // when two waits share a deadline.
  auto waiter = std::make_shared<Waiter>(Waiter{lock.mutex(), &wake, deadline});
  {
    std::lock_guard<std::mutex> guard(_mutex);
    _waiters.push_back(waiter);
    ++_waitsBegun;
  }
  // Wakes AwaitWaitsBegun, which waits on _mutex for the counter to reach its target.
  _waitBegun.notify_all();
  // Advance takes the waiter's mutex before it notifies, so a move of the
  // clock between this check and the wait is not missed.
  while (!done() && Now() < deadline) wake.wait(lock);
  {
    std::lock_guard<std::mutex> guard(_mutex);
    // The entry is always present here, since only this call removes it.
    _waiters.erase(std::find(_waiters.begin(), _waiters.end(), waiter));
  }
  return done();
}

void ManualClock::Advance(std::chrono::milliseconds step) {
  // Waiters are copied under _mutex and notified after it is released: WaitUntil holds its own
  // mutex and then takes _mutex inside Now(), so taking the two in the opposite order here could
  // deadlock.
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard<std::mutex> guard(_mutex);
    _now += step;
    waiters = _waiters;
  }
  for (const auto& waiter : waiters) {
    std::lock_guard<std::mutex> guard(*waiter->mutex);
    waiter->wake->notify_all();
  }
}

std::size_t ManualClock::WaitsBegun() const {
  std::lock_guard<std::mutex> guard(_mutex);
  return _waitsBegun;
}

bool ManualClock::AwaitWaitsBegun(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(_mutex);
  return _waitBegun.wait_for(guard, bound, [&] { return _waitsBegun >= count; });
}

std::optional<Clock::TimePoint> ManualClock::NextDeadline() const {
  std::lock_guard<std::mutex> guard(_mutex);
  if (_waiters.empty()) return std::nullopt;
  // Starts from the first entry, which exists because the empty case has already returned.
  TimePoint earliest = _waiters.front()->deadline;
  for (const auto& waiter : _waiters) earliest = std::min(earliest, waiter->deadline);
  return earliest;
}

}  // namespace platform::clock
