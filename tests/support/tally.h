// A count other threads add to and a test waits on, with a bound so a broken
// component fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Tally {
 public:
  explicit Tally(std::chrono::milliseconds bound = std::chrono::seconds(5)) : _bound(bound) {}

  // Notifies under the lock: the waiter may destroy this as soon as it wakes.
  void Add() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_value;
    _cond.notify_all();
  }
  // False when the count has not reached `target` within the bound.
  bool WaitFor(int target) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _cond.wait_for(lock, _bound, [&] { return _value >= target; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _value;
  }

 private:
  const std::chrono::milliseconds _bound;
  std::mutex _mutex;
  std::condition_variable _cond;
  int _value = 0;
};

}  // namespace testsupport
