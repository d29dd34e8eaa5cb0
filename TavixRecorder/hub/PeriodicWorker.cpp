#include "hub/PeriodicWorker.h"

#include <utility>

#include "platform/thread/thread_name.h"

namespace {
// The worker whose loop runs on this thread, if any.
thread_local const PeriodicWorker* tLoopOwner = nullptr;

// The first scheduled run after `now`: missed runs are not made up.
platform::clock::Clock::TimePoint NextRun(platform::clock::Clock::TimePoint due,
                                          platform::clock::Clock::TimePoint now,
                                          std::chrono::milliseconds period) {
  if (period.count() <= 0) return now;
  due += period;
  if (due <= now) due += ((now - due) / period + 1) * period;
  return due;
}

}  // namespace

PeriodicWorker::PeriodicWorker(platform::clock::Clock& clock) : _clock(clock) {}

PeriodicWorker::~PeriodicWorker() { Stop(); }

std::thread::id PeriodicWorker::Start(std::string threadName, std::chrono::milliseconds period,
                                      std::function<void()> task, std::function<void()> atEnd) {
  return Start(std::move(threadName), period, [task = std::move(task)](Round) { task(); },
               std::move(atEnd));
}

std::thread::id PeriodicWorker::Start(std::string threadName, std::chrono::milliseconds period,
                                      std::function<void(Round)> task, std::function<void()> atEnd) {
  std::lock_guard<std::mutex> control(_controlMutex);
  StopLocked();
  unsigned generation;
  {
    std::lock_guard<std::mutex> state(_stateMutex);
    _running = true;
    _wakeRequested = false;
    generation = ++_generation;
  }
  _thread = std::thread(&PeriodicWorker::Loop, this, std::move(threadName), period, std::move(task),
                        std::move(atEnd), _clock.Now(), generation);
  return _thread.get_id();
}

void PeriodicWorker::Stop() {
  if (tLoopOwner == this) {
    // From the task: the control lock may be held by a Stop from outside
    // that is joining this very thread, so only the loop is told to end.
    {
      std::lock_guard<std::mutex> state(_stateMutex);
      _running = false;
    }
    _wake.notify_all();
    return;
  }
  std::lock_guard<std::mutex> control(_controlMutex);
  StopLocked();
}

void PeriodicWorker::StopLocked() {
  {
    std::lock_guard<std::mutex> state(_stateMutex);
    _running = false;
  }
  _wake.notify_all();
  const auto self = std::this_thread::get_id();
  if (_thread.joinable()) {
    if (_thread.get_id() == self) {
      // Called from the task: the loop ends when the task returns; whoever
      // next starts or stops the worker from outside joins it.
      if (_retired.joinable()) _retired.join();
      _retired = std::move(_thread);
    } else {
      _thread.join();
    }
  }
  if (_retired.joinable() && _retired.get_id() != self) _retired.join();
}

void PeriodicWorker::Wake() {
  {
    std::lock_guard<std::mutex> state(_stateMutex);
    _wakeRequested = true;
  }
  _wake.notify_all();
}

bool PeriodicWorker::IsRunning() const {
  std::lock_guard<std::mutex> state(_stateMutex);
  return _running;
}

void PeriodicWorker::Loop(std::string threadName, std::chrono::milliseconds period,
                          std::function<void(Round)> task, std::function<void()> atEnd,
                          platform::clock::Clock::TimePoint firstRun, unsigned generation) {
  if (!threadName.empty()) platform::thread::SetCurrentThreadName(threadName);
  tLoopOwner = this;
  auto due = firstRun;
  std::unique_lock<std::mutex> state(_stateMutex);
  while (_running && _generation == generation) {
    _wakeRequested = false;
    const auto now = _clock.Now();
    const Round round = now >= due ? Round::kScheduled : Round::kWoken;
    if (round == Round::kScheduled) due = NextRun(due, now, period);
    state.unlock();
    task(round);
    state.lock();
    _clock.WaitUntil(state, _wake, due, [&] {
      return !_running || _wakeRequested || _generation != generation;
    });
  }
  state.unlock();
  if (atEnd) atEnd();
}
