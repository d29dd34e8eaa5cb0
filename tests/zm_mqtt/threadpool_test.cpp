// The library's worker pool: growth, destruction with tasks running and
// queued, and failures of tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "tests/zm_mqtt/mqtt_test_support.h"
#include "utils/threadpool.h"

using testsupport::WaitUntil;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Tasks wait at the gate until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_.wait(lock, [this] { return isOpen_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      isOpen_ = true;
    }
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool isOpen_ = false;
};

TEST(ThreadPool, GrowsOneWorkerWhenMoreTasksWaitThanWorkersExistUpToTheMaximum) {
  Gate gate;
  std::atomic<int> done{0};
  ThreadPool pool(2, 4);
  auto blocked = [&] {
    gate.Wait();
    ++done;
  };
  auto commit = [&](int count) {
    for (int i = 0; i < count; ++i) pool.Commit(blocked);
  };
  commit(2);
  ASSERT_TRUE(WaitUntil([&] { return pool.QueuedCount() == 0; }, kWait));
  EXPECT_EQ(pool.WorkerCount(), 2u);

  commit(2);  // two waiting, two workers: no growth
  EXPECT_EQ(pool.WorkerCount(), 2u);
  commit(1);  // three waiting
  EXPECT_EQ(pool.WorkerCount(), 3u);
  ASSERT_TRUE(WaitUntil([&] { return pool.QueuedCount() == 2; }, kWait));

  commit(2);  // four waiting, three workers
  EXPECT_EQ(pool.WorkerCount(), 4u);
  ASSERT_TRUE(WaitUntil([&] { return pool.QueuedCount() == 3; }, kWait));
  commit(6);
  EXPECT_EQ(pool.WorkerCount(), 4u);
  EXPECT_EQ(pool.QueuedCount(), 9u);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return done.load() == 13; }, kWait));
}

TEST(ThreadPool, DestructionWaitsForRunningTasksAndDropsQueuedOnes) {
  auto pool = std::make_unique<ThreadPool>(2, 2);
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> queuedRan{0};
  ThreadPool* raw = pool.get();
  // Each running task ends only once destruction has begun, so a destructor
  // that did not wait would find them unfinished.
  auto running = [&, raw] {
    ++started;
    WaitUntil([raw] { return raw->IsStopped(); }, kWait);
    ++finished;
  };
  pool->Commit(running);
  pool->Commit(running);
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }, kWait));
  std::future<void> dropped = pool->Commit([&] { ++queuedRan; });
  pool->Commit([&] { ++queuedRan; });
  pool.reset();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(queuedRan.load(), 0);
  EXPECT_THROW(dropped.get(), std::future_error);
}

TEST(ThreadPool, ManyShortLivesNeverHang) {
#ifdef TAVIX_SANITIZED_BUILD
  constexpr int kLives = 2000;  // thread starts cost several times more there
#else
  constexpr int kLives = 10000;
#endif
  std::atomic<int> ran{0};
  for (int i = 0; i < kLives; ++i) {
    ThreadPool pool(2, 4);
    if (i % 100 == 0) pool.Commit([&] { ++ran; }).wait();
  }
  EXPECT_EQ(ran.load(), kLives / 100);
}

TEST(ThreadPool, AThrowingTaskIsLoggedAndTheWorkerGoesOn) {
  ThreadPool pool(1, 1);
  std::future<int> failed = pool.Commit([]() -> int { throw std::runtime_error("task broke"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_EQ(pool.Commit([](int a, int b) { return a + b; }, 2, 3).get(), 5);
  bool logged = false;
  for (const mqtttest::LogLine& line : mqtttest::LogCapture::Lines()) {
    if (line.text == "task exception:task broke") {
      logged = line.level == 3 && line.file == "src\\utils\\threadpool";
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
