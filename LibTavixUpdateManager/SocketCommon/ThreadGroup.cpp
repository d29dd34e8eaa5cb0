/*
 * Runs one io_context on a set number of threads, gives the process one shared single-thread
 * group, and calls a handler periodically on a thread of its own. ThreadGroupImpl::Start takes a
 * work guard and waits until every thread has entered its body; Stop drops the guard, stops the
 * context and joins. IntervalTimer keeps its period, handler and running flag under one mutex,
 * which its loop thread holds except while the handler runs.
 */
#include "LibTavixUpdateManager/SocketCommon/ThreadGroup.h"

#include "platform/log/logging.h"

namespace SocketNamespace {

ThreadGroupImpl::ThreadGroupImpl(std::size_t threads, std::string name)
    : count_(threads), name_(std::move(name)) {}

ThreadGroupImpl::~ThreadGroupImpl() { Stop(); }

bool ThreadGroupImpl::Start() {
  // exchange makes a second Start return true without adding threads; a Start that failed has
  // already cleared the flag through Stop.
  if (running_.exchange(true)) return true;
  // The guard keeps io_.run from returning while the queue is empty, so the threads stay until
  // Stop.
  work_.emplace(boost::asio::make_work_guard(io_));
  entered_ = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    try {
      threads_.push_back(std::make_unique<boost::thread>([this] {
        ++entered_;
        io_.run();
      }));
    } catch (const boost::thread_resource_error&) {
      Stop();
      return false;
    }
  }
  while (entered_ < count_) boost::this_thread::yield();
  return true;
}

void ThreadGroupImpl::Stop() {
  if (!running_.exchange(false)) return;
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    // A thread of the group that calls Stop cannot join itself, so it is detached instead.
    if (thread->get_id() == boost::this_thread::get_id()) {
      TLOG(3) << "boost thread: trying joining itself";
      thread->detach();
      continue;
    }
    thread->join();
  }
  threads_.clear();
}


ThreadGroupImpl& GlobalIoThreads() {
  // Never destroyed: streams may still post to it while the process ends.
  static ThreadGroupImpl* group = [] {
    auto* made = new ThreadGroupImpl(1);
    made->Start();
    return made;
  }();
  return *group;
}

IntervalTimer::IntervalTimer() = default;

IntervalTimer::~IntervalTimer() { StopTimer(); }

void IntervalTimer::SetPeriod(std::chrono::milliseconds period) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  period_ = std::max(period, std::chrono::milliseconds(1));
}

void IntervalTimer::SetTickHandler(std::function<void()> handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  tick_ = std::move(handler);
}

void IntervalTimer::StartTimer() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  thread_ = std::make_unique<boost::thread>([this] { Loop(); });
}

void IntervalTimer::StopTimer() {
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_) {
    if (thread_->get_id() == boost::this_thread::get_id()) thread_->detach();
    else thread_->join();
    thread_.reset();
  }
}

void IntervalTimer::Loop() {
  boost::unique_lock<boost::mutex> lock(mutex_);
  while (running_) {
    const auto deadline = boost::chrono::steady_clock::now() +
                          boost::chrono::milliseconds(period_.count());
    wake_.wait_until(lock, deadline, [this] { return !running_; });
    if (!running_) break;
    if (boost::chrono::steady_clock::now() < deadline) continue;
    // The handler is copied and run unlocked, so it may call SetPeriod or SetTickHandler without
    // deadlock.
    auto tick = tick_;
    lock.unlock();
    if (tick) tick();
    lock.lock();
  }
}

}  // namespace SocketNamespace
