// The periodic worker: runs at once and once per period, wakes on demand,
// and stops promptly however long its period.
#include "hub/PeriodicWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/sim_clock.h"
#include "platform/thread/thread_name.h"
#include "tests/support/tally.h"

namespace {

using namespace std::chrono_literals;

// Counts the task's runs, with a generous bound: the tests run beside others.
class RunCounter : public testsupport::Tally {
 public:
  RunCounter() : Tally(20s) {}
};

// A period no test waits out: whatever happens sooner was caused by the test.
constexpr auto kNeverElapses = std::chrono::hours(1);

// Runs `call` on another thread; false when it has not returned within a
// bound far above any scheduling delay (it would otherwise wait an hour).
template <typename Call>
bool ReturnsPromptly(Call call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(30s) == std::future_status::ready;
}

TEST(PeriodicWorkerTest, RunsAtOnceAndAgainEachPeriod) {
  RunCounter counter;
  PeriodicWorker worker;
  worker.Start("periodic-test", 1ms, [&] { counter.Add(); });
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_TRUE(counter.WaitFor(5));
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(PeriodicWorkerTest, StopCutsALongPeriodShort) {
  RunCounter counter;
  PeriodicWorker worker;
  worker.Start("periodic-test", kNeverElapses, [&] { counter.Add(); });
  ASSERT_TRUE(counter.WaitFor(1));
  EXPECT_TRUE(ReturnsPromptly([&] { worker.Stop(); }));
  EXPECT_EQ(counter.Value(), 1);
}

TEST(PeriodicWorkerTest, DestructionStopsARunningWorker) {
  RunCounter counter;
  auto worker = std::make_unique<PeriodicWorker>();
  worker->Start("periodic-test", kNeverElapses, [&] { counter.Add(); });
  ASSERT_TRUE(counter.WaitFor(1));
  EXPECT_TRUE(ReturnsPromptly([&] { worker.reset(); }));
}

TEST(PeriodicWorkerTest, WakeRunsTheTaskBeforeThePeriodEnds) {
  RunCounter counter;
  PeriodicWorker worker;
  worker.Start("periodic-test", kNeverElapses, [&] { counter.Add(); });
  ASSERT_TRUE(counter.WaitFor(1));
  worker.Wake();
  EXPECT_TRUE(counter.WaitFor(2));
  worker.Wake();
  EXPECT_TRUE(counter.WaitFor(3));
}

TEST(PeriodicWorkerTest, StartAgainReplacesTheRunningTask) {
  RunCounter first;
  RunCounter second;
  PeriodicWorker worker;
  worker.Start("periodic-test", kNeverElapses, [&] { first.Add(); });
  ASSERT_TRUE(first.WaitFor(1));
  worker.Start("periodic-test", kNeverElapses, [&] { second.Add(); });
  EXPECT_TRUE(second.WaitFor(1));
  worker.Wake();
  EXPECT_TRUE(second.WaitFor(2));
  EXPECT_EQ(first.Value(), 1);
}

TEST(PeriodicWorkerTest, TheTaskMayStopItsOwnWorker) {
  RunCounter counter;
  PeriodicWorker worker;
  worker.Start("periodic-test", 1ms, [&] {
    counter.Add();
    if (counter.Value() == 3) worker.Stop();
  });
  ASSERT_TRUE(counter.WaitFor(3));
  EXPECT_TRUE(ReturnsPromptly([&] { worker.Stop(); }));
  EXPECT_EQ(counter.Value(), 3);
  // And it can be started again afterwards.
  worker.Start("periodic-test", kNeverElapses, [&] { counter.Add(); });
  EXPECT_TRUE(counter.WaitFor(4));
}

TEST(PeriodicWorkerTest, TheTaskStopsItselfWhileAStopFromOutsideWaitsForIt) {
  PeriodicWorker worker;
  std::promise<void> inTask;
  std::atomic<bool> taskStopReturned{false};
  worker.Start("periodic-test", kNeverElapses, [&] {
    inTask.set_value();
    // The outside Stop clears the running flag, then joins this thread.
    for (int i = 0; worker.IsRunning() && i < 30000; ++i) std::this_thread::sleep_for(1ms);
    worker.Stop();
    taskStopReturned = true;
  });
  inTask.get_future().wait();
  EXPECT_TRUE(ReturnsPromptly([&] { worker.Stop(); }));
  EXPECT_TRUE(taskStopReturned);
  EXPECT_FALSE(worker.IsRunning());
}

TEST(PeriodicWorkerTest, StopsFromTwoThreadsAtOnceBothReturn) {
  RunCounter counter;
  PeriodicWorker worker;
  worker.Start("periodic-test", kNeverElapses, [&] { counter.Add(); });
  ASSERT_TRUE(counter.WaitFor(1));
  auto other = std::async(std::launch::async, [&] { worker.Stop(); });
  EXPECT_TRUE(ReturnsPromptly([&] { worker.Stop(); }));
  EXPECT_EQ(other.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(worker.IsRunning());
}

// A watch logs its own end: the end runs on the worker's thread, after the
// task's last run, before a Stop or a new Start returns.
TEST(PeriodicWorkerTest, TheEndRunsOnTheWorkersThreadBeforeStopOrANewStartReturns) {
  RunCounter runs;
  std::atomic<int> ends{0};
  std::atomic<std::thread::id> taskThread{};
  std::atomic<std::thread::id> endThread{};
  PeriodicWorker worker;
  auto start = [&] {
    return worker.Start(
        "periodic-test", kNeverElapses,
        [&] {
          taskThread = std::this_thread::get_id();
          runs.Add();
        },
        [&] {
          endThread = std::this_thread::get_id();
          ++ends;
        });
  };

  const std::thread::id first = start();
  ASSERT_TRUE(runs.WaitFor(1));
  EXPECT_EQ(taskThread.load(), first);
  EXPECT_EQ(ends.load(), 0);
  const std::thread::id second = start();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(endThread.load(), first);
  ASSERT_TRUE(runs.WaitFor(2));
  EXPECT_EQ(taskThread.load(), second);
  worker.Stop();
  EXPECT_EQ(ends.load(), 2);
  EXPECT_EQ(endThread.load(), second);
}

TEST(PeriodicWorkerTest, NamesItsThreadAsTheSystemKeepsIt) {
  std::promise<std::string> seen;
  PeriodicWorker worker;
  worker.Start("TavixHDDWatchThread", kNeverElapses,
               [&] { seen.set_value(platform::thread::CurrentThreadName()); });
  auto name = seen.get_future();
  ASSERT_EQ(name.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(name.get(), "TavixHDDWatchTh");
}

// Scheduled runs fall at the start and every period after it, on the worker's
// clock: a woken run in between leaves them where they are, and runs missed
// while the worker was held up are not made up.
TEST(PeriodicWorkerTest, KeepsItsScheduleOnItsClockWhateverWakesItInBetween) {
  using Round = PeriodicWorker::Round;
  platform::clock::ManualClock clock;
  const auto t0 = clock.Now();
  struct Run {
    Round round;
    std::chrono::milliseconds at;
    bool operator==(const Run& other) const { return round == other.round && at == other.at; }
  };
  std::mutex mutex;
  std::vector<Run> runs;
  PeriodicWorker worker(clock);
  worker.Start("periodic-test", 2s, [&](Round round) {
    std::lock_guard<std::mutex> lock(mutex);
    runs.push_back({round, std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - t0)});
  });
  ASSERT_TRUE(clock.AwaitWaitsBegun(1, 30s));

  struct Step {
    const char* name;
    std::chrono::milliseconds advance;
    bool wake;
    Run run;                             // the run the step causes
    std::chrono::milliseconds deadline;  // the wait that follows it
  };
  const Step steps[] = {
      {"woken within the first period", 1400ms, true, {Round::kWoken, 1400ms}, 2000ms},
      {"the first period ends", 600ms, false, {Round::kScheduled, 2000ms}, 4000ms},
      {"woken within the second period", 500ms, true, {Round::kWoken, 2500ms}, 4000ms},
      {"held up over two periods", 4500ms, false, {Round::kScheduled, 7000ms}, 8000ms},
  };
  std::vector<Run> expected = {{Round::kScheduled, 0ms}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t waits = clock.WaitsBegun();
    clock.Advance(step.advance);
    if (step.wake) worker.Wake();
    expected.push_back(step.run);
    ASSERT_TRUE(clock.AwaitWaitsBegun(waits + 1, 30s));
    EXPECT_EQ(clock.NextDeadline(), t0 + step.deadline);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(runs, expected);
  }
  worker.Stop();
}

}  // namespace
