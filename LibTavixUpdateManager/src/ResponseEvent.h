// The wake-up of an exchange that waits for its reply.
//
// Reset before sending, so a reply or cancel left over from an earlier
// exchange never ends the next wait; the wait checks the flag (no spurious
// wake-up counts) against a steady deadline.
#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>

class ResponseEvent {
 public:
  void Reset() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_signalled = false;
  }

  void Notify() {
    {
      boost::lock_guard<boost::mutex> lock(m_mutex);
      m_signalled = true;
    }
    m_condition.notify_all();
  }

  // True when notified before the time passed; the flag is cleared either way.
  bool Wait(std::chrono::milliseconds duration) {
    const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(duration.count());
    boost::unique_lock<boost::mutex> lock(m_mutex);
    const bool notified = m_condition.wait_until(lock, deadline, [this] { return m_signalled; });
    m_signalled = false;
    return notified;
  }

 private:
  boost::mutex m_mutex;
  boost::condition_variable m_condition;
  bool m_signalled = false;
};
