// The library's small worker pool: everything that must not run on the MQTT
// library's callback thread (subscriptions after a connect, the status
// callback, the post and request handlers). It grows by one worker whenever
// more tasks wait than workers exist, up to a maximum, and never shrinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/zm_log.h"

class ThreadPool {
 public:
  ThreadPool(unsigned initialWorkers, int maxWorkers);
  // Finishes the tasks that run, drops those still queued (their futures
  // report a broken promise). Never called on one of the pool's workers.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the task; callable from any thread. A task that throws is logged;
  // the exception is kept in the future as well.
  template <class F, class... Args>
  auto Commit(F&& callable, Args&&... arguments) -> std::future<std::invoke_result_t<F, Args...>>;

  unsigned WorkerCount() const;
  std::size_t QueuedCount() const;
  bool IsStopped() const { return _stopped.load(); }

 private:
  void Worker();
  void Queue(std::function<void()> task);
  static void LogTaskFailure(const char* what);

  unsigned _workerCount = 0;
  int _maxWorkers;
  std::vector<std::thread> _workerThreads;
  std::queue<std::function<void()>> _taskQueue;
  mutable std::mutex _queueMutex;
  std::condition_variable _queueCondition;
  std::atomic<bool> _stopped{false};
};

template <class F, class... Args>
auto ThreadPool::Commit(F&& callable, Args&&... arguments)
    -> std::future<std::invoke_result_t<F, Args...>> {
  using Result = std::invoke_result_t<F, Args...>;
  auto bound = std::bind(std::forward<F>(callable), std::forward<Args>(arguments)...);
  // Users drop the futures, so an exception must be seen here or never.
  auto task = std::make_shared<std::packaged_task<Result()>>([bound = std::move(bound)]() mutable {
    try {
      return bound();
    } catch (const std::exception& error) {
      LogTaskFailure(error.what());
      throw;
    } catch (...) {
      LogTaskFailure("unknown exception");
      throw;
    }
  });
  std::future<Result> future = task->get_future();
  Queue([task] { (*task)(); });
  return future;
}
