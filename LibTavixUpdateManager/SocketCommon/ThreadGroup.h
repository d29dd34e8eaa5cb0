// The I/O threads and the interval timer of the socket library.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SocketNamespace {

// Threads that run one io_context until Stop.
class ThreadGroupImpl {
 public:
  explicit ThreadGroupImpl(std::size_t threads = 1, std::string name = {});
  ~ThreadGroupImpl();
  ThreadGroupImpl(const ThreadGroupImpl&) = delete;
  ThreadGroupImpl& operator=(const ThreadGroupImpl&) = delete;

  bool Start();
  void Stop();
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::size_t count_;
  std::string name_;
  std::atomic<bool> running_{false};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::unique_ptr<boost::thread>> threads_;
  std::atomic<std::size_t> entered_{0};
};

// The process's one I/O thread, made and started on first use and never
// stopped: every stream runs its handlers there.
ThreadGroupImpl& GlobalIoThreads();

// Calls the tick handler every period on a thread of its own until
// destruction, which wakes the wait at once.
class IntervalTimer {
 public:
  IntervalTimer();
  virtual ~IntervalTimer();
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  void SetPeriod(std::chrono::milliseconds period);
  void SetTickHandler(std::function<void()> handler);
  void StartTimer();
  void StopTimer();

 private:
  void Loop();

  boost::mutex mutex_;
  boost::condition_variable wake_;
  bool running_ = false;
  std::chrono::milliseconds period_{1000};
  std::function<void()> tick_;
  std::unique_ptr<boost::thread> thread_;
};

}  // namespace SocketNamespace
