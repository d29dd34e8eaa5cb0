/*
 * Implements the events and periodic timers that WaitForAny waits on, all guarded by one
 * process-wide mutex and woken by one condition variable. Set, Arm and VirtualClock::Advance
 * change state under that mutex and then notify every waiter. WaitForAny holds the mutex while it
 * polls each object through TryConsume and NextDue, then sleeps until a notification, the time-out
 * or the earliest real-time due moment of a timer. Timers on a virtual clock report no due moment,
 * so their waits move on only when Advance notifies.
 */
#include "platform/audio/waitable.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace platform::audio {
namespace {

// One lock and one wake-up for every waitable: capture code waits on a few
// objects at a time, so a broadcast is cheap and keeps the logic simple.
std::mutex& WaitMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& WaitSignal() {
  static std::condition_variable signal;
  return signal;
}

}  // namespace

Clock::~Clock() = default;
Waitable::~Waitable() = default;

// Counts from the steady clock's epoch, the same base WaitForAny uses when it turns a timer's due
// value back into a time point.
int64_t SteadyClock::NowMicroseconds() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SteadyClock& SteadyClock::Instance() {
  static SteadyClock clock;
  return clock;
}

int64_t VirtualClock::NowMicroseconds() const { return now_.load(); }

void VirtualClock::Advance(std::chrono::microseconds step) {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    // Under the wait lock, so that no wait misses the wake-up.
    now_ += step.count();
  }
  WaitSignal().notify_all();
}

Event::Event(bool manualReset) : manualReset_(manualReset) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    signalled_ = true;
  }
  WaitSignal().notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(WaitMutex());
  // Clearing needs no wake-up, since a wait only ends on a signal, never on its absence.
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(WaitMutex());
  return signalled_;
}

bool Event::TryConsume() {
  // Reads without the lock because WaitForAny calls it with the wait lock held; an auto-reset
  // event hands its signal to only one wait.
  if (!signalled_) return false;
  if (!manualReset_) signalled_ = false;
  return true;
}

PeriodicTimer::PeriodicTimer(const Clock& clock) : clock_(clock) {}

void PeriodicTimer::Arm(std::chrono::microseconds firstDue, std::chrono::milliseconds period) {
  // Read before the lock is taken, so a due time is counted from the moment of the call.
  const int64_t now = clock_.NowMicroseconds();
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    armed_ = true;
    due_ = now + firstDue.count();
    period_ = std::chrono::duration_cast<std::chrono::microseconds>(period).count();
  }
  WaitSignal().notify_all();
}

void PeriodicTimer::Cancel() {
  std::lock_guard<std::mutex> lock(WaitMutex());
  armed_ = false;
}

bool PeriodicTimer::TryConsume() {
  if (!armed_) return false;
  const int64_t now = clock_.NowMicroseconds();
  if (now < due_) return false;
  // A zero period makes the timer fire once and then disarm.
  if (period_ <= 0) {
    armed_ = false;
  } else {
    // Several missed periods count as one: with due_ 1000, period_ 200 and now 1450, due_ becomes
    // 1000 + (450 / 200 + 1) * 200 = 1600, the first period boundary after now.
    due_ += ((now - due_) / period_ + 1) * period_;
  }
  return true;
}

std::optional<int64_t> PeriodicTimer::NextDue() const {
  // On a virtual clock due_ is virtual time and cannot serve as a real-time deadline, so such
  // waits sleep until Advance notifies.
  if (!armed_ || clock_.IsVirtual()) return std::nullopt;
  return due_;
}

int WaitForAny(std::initializer_list<Waitable*> objects,
               std::optional<std::chrono::milliseconds> timeout) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(WaitMutex());
  for (;;) {
    std::optional<int64_t> earliest;
    int index = 0;
    for (Waitable* object : objects) {
      // Objects are polled in list order, so the earliest listed one wins when several are
      // signalled; a signal found here is returned even when the time-out has already passed.
      if (object->TryConsume()) return index;
      if (auto due = object->NextDue()) earliest = earliest ? std::min(*earliest, *due) : *due;
      ++index;
    }
    auto wakeAt = std::chrono::steady_clock::time_point::max();
    if (timeout) {
      const auto end = start + *timeout;
      if (std::chrono::steady_clock::now() >= end) return kWaitTimeout;
      wakeAt = end;
    }
    if (earliest) {
      // The due value is steady-clock microseconds since that clock's epoch, so it converts
      // directly into a time point.
      wakeAt = std::min(
          wakeAt, std::chrono::steady_clock::time_point(std::chrono::microseconds(*earliest)));
    }
    // Each wake-up, genuine or spurious, goes back round the loop and polls every object again.
    if (wakeAt == std::chrono::steady_clock::time_point::max()) {
      WaitSignal().wait(lock);
    } else {
      WaitSignal().wait_until(lock, wakeAt);
    }
  }
}

}  // namespace platform::audio
