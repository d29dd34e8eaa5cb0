// The worker pool behind the hub's queued messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mvp {

class threads {
 public:
  // 0 or more than 100 workers is taken for a mistake and gives the default 4.
  explicit threads(unsigned count);

  // Workers finish the task they are running; queued tasks are dropped.
  virtual ~threads();

  threads(const threads&) = delete;
  threads& operator=(const threads&) = delete;

  // Ends the pool early: running tasks finish, the workers are joined, and
  // nothing queued now or later runs. The program calls it before it releases
  // the components whose handlers the tasks would call. Not from a worker.
  void Stop();

  // Queued even once the pool is stopping, where it will simply never run.
  void Post(std::function<void()> task);

  std::size_t size() const noexcept { return _workers.size(); }
  bool stopping() const noexcept { return _stop.load(); }

 private:
  void TaskWork();

  std::vector<std::shared_ptr<std::thread>> _workers;
  std::condition_variable _cond;
  std::mutex _mutex;
  std::deque<std::function<void()>> _tasks;
  std::atomic<bool> _stop{false};
};

}  // namespace mvp
