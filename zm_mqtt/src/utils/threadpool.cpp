/*
 * Workers share one queue guarded by _queueMutex and woken by _queueCondition. Queue pushes a task
 * and may start one more worker. Each Worker pops and runs tasks until _stopped is set. The
 * destructor sets the flag and joins every thread ever started, since the vector keeps each thread
 * and the count only grows.
 */
#include "utils/threadpool.h"

namespace {
constexpr const char* kLogFile = "src\\utils\\threadpool";
}  // namespace

ThreadPool::ThreadPool(unsigned initialWorkers, int maxWorkers) : _maxWorkers(maxWorkers) {
  // Workers started here block on this lock until every initial worker is created and counted.
  std::lock_guard<std::mutex> lock(_queueMutex);
  for (unsigned i = 0; i < initialWorkers; ++i) {
    _workerThreads.emplace_back(&ThreadPool::Worker, this);
    ++_workerCount;
  }
}

ThreadPool::~ThreadPool() {
  {
    // Set under the lock: a worker between its check and its wait would
    // otherwise miss the wake-up and sleep forever.
    std::lock_guard<std::mutex> lock(_queueMutex);
    _stopped = true;
  }
  _queueCondition.notify_all();
  for (std::thread& worker : _workerThreads) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::Queue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _taskQueue.push(std::move(task));
    const std::size_t waiting = _taskQueue.size();
    ZM_LOG(kLogFile, "ThreadPool::Commit", 0) << "tasks size:" << waiting;
    // Example: with 3 workers and a 4th task pushed, waiting is 4 > 3, so a 4th worker starts if
    // the maximum allows; the new task counts itself.
    if (waiting > _workerCount && static_cast<int>(_workerCount) < _maxWorkers) {
      _workerThreads.emplace_back(&ThreadPool::Worker, this);
      ++_workerCount;
    }
  }
  _queueCondition.notify_all();
}

void ThreadPool::Worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(_queueMutex);
      _queueCondition.wait(lock, [this] { return _stopped || !_taskQueue.empty(); });
      // Checked before the queue: once stopped, a worker leaves even with tasks queued, which is
      // how queued tasks are dropped.
      if (_stopped) return;
      task = std::move(_taskQueue.front());
      _taskQueue.pop();
    }
    // Runs outside the lock so Queue and other workers are not blocked; exceptions are caught
    // inside the wrapper that Commit builds.
    task();
  }
}

unsigned ThreadPool::WorkerCount() const {
  std::lock_guard<std::mutex> lock(_queueMutex);
  return _workerCount;
}

std::size_t ThreadPool::QueuedCount() const {
  std::lock_guard<std::mutex> lock(_queueMutex);
  return _taskQueue.size();
}

void ThreadPool::LogTaskFailure(const char* what) {
  ZM_LOG(kLogFile, "ThreadPool::Worker", 3) << "task exception:" << what;
}
