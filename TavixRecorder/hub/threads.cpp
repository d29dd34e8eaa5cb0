#include "hub/threads.h"

#include <exception>
#include <utility>

#include "platform/log/logging.h"

namespace mvp {

namespace {
constexpr unsigned kDefaultWorkers = 4;
constexpr unsigned kMaxWorkers = 100;
}  // namespace

threads::threads(unsigned count) {
  if (count == 0 || count > kMaxWorkers) count = kDefaultWorkers;
  _workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    _workers.push_back(std::make_shared<std::thread>(&threads::TaskWork, this));
  }
}

threads::~threads() {
  Stop();
  _tasks.clear();
}

void threads::Stop() {
  {
    // Set under the mutex so a worker between its check and its wait cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
  }
  _cond.notify_all();
  for (auto& worker : _workers) {
    if (worker && worker->joinable()) worker->join();
  }
  _workers.clear();
}

void threads::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _tasks.push_back(std::move(task));
  }
  _cond.notify_one();
}

void threads::TaskWork() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _cond.wait(lock, [this] { return _stop || !_tasks.empty(); });
      if (_stop) return;
      task = std::move(_tasks.front());
      _tasks.pop_front();
    }
    if (!task) continue;
    // A handler that throws loses its own message only; the pool serves the
    // whole process and must keep every worker alive.
    try {
      task();
    } catch (const std::exception& e) {
      TLOG(3) << "task ended with an exception: " << e.what();
    } catch (...) {
      TLOG(3) << "task ended with an exception of unknown type";
    }
  }
}

}  // namespace mvp
