#include "hub/presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hub/MvpManager.h"
#include "hub/any.h"
#include "hub/threads.h"
#include "tests/support/child_process.h"
#include "tests/support/tally.h"

namespace {

using Hub = mvp::Presenter<mvp::any>;
using namespace std::chrono_literals;

// Every wait in these tests gives up after this long, so a broken hub fails
// the test instead of hanging it.
constexpr auto kBound = 5s;

using testsupport::Tally;

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _cond.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    return _cond.wait_for(lock, kBound, [&] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cond;
  bool _open = false;
};

// Thread-safe record of what the handlers did, in order.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _entries;
};

// A heap-held payload that counts its copies and its live instances.
struct Counted {
  static std::atomic<int> copies;
  static std::atomic<int> alive;
  explicit Counted(std::string t) : text(std::move(t)) { ++alive; }
  Counted(const Counted& other) : text(other.text) {
    ++copies;
    ++alive;
  }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++alive; }
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --alive; }
  std::string text;
  char padding[32] = {};
};
std::atomic<int> Counted::copies{0};
std::atomic<int> Counted::alive{0};
static_assert(!mvp::any::stores_in_place<Counted>);

// ---------------------------------------------------------------- Emit

TEST(PresenterEmit, HandlersRunInSubscriptionOrderForTheirIdOnly) {
  MvpManager manager;
  Hub& hub = *manager._presenter;
  Journal journal;

  const int a = hub.Subscribe(7, [&](mvp::any) { journal.Add("A"); });
  const int x = hub.Subscribe(8, [&](mvp::any) { journal.Add("X"); });
  const int b = hub.Subscribe(7, [&](mvp::any) { journal.Add("B"); });
  const int c = hub.Subscribe(7, [&](mvp::any) { journal.Add("C"); });
  EXPECT_EQ((std::vector<int>{a, x, b, c}), (std::vector<int>{1, 2, 3, 4}));

  EXPECT_EQ(hub.Emit(7, nullptr), 3);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A", "B", "C"}));

  EXPECT_EQ(hub.Emit(8, nullptr), 1);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A", "B", "C", "X"}));
}

TEST(PresenterEmit, NoSubscribersMeansNoCallsAndZero) {
  Hub hub;
  int calls = 0;
  hub.Subscribe(1, [&](mvp::any) { ++calls; });

  EXPECT_EQ(hub.Emit(2, nullptr), 0);
  EXPECT_EQ(hub.AsyncEmit(2, nullptr), 0);
  EXPECT_EQ(hub.Emit(2, std::string("unheard")), 0);
  EXPECT_EQ(calls, 0);
}

TEST(PresenterEmit, EachHandlerGetsItsOwnCopy) {
  Hub hub;
  std::vector<std::string> seen;
  // The first handler takes its value apart; the others must not notice.
  hub.Subscribe(3, [&](mvp::any value) {
    seen.push_back(mvp::any_cast<Counted>(value).text);
    mvp::any stolen(std::move(value));
    value = std::string("overwritten");
  });
  hub.Subscribe(3, [&](mvp::any value) {
    ASSERT_TRUE(mvp::holds<Counted>(value)) << mvp::held_type_name(value);
    seen.push_back(mvp::any_cast<Counted>(value).text);
    value.reset();
  });
  hub.Subscribe(3, [&](mvp::any value) {
    const Counted* held = mvp::any_cast<Counted>(&value);
    ASSERT_NE(held, nullptr) << mvp::held_type_name(value);
    seen.push_back(held->text);
  });

  Counted::copies = 0;
  mvp::any value{Counted("payload")};
  mvp::any sent(value);
  const int copiesBeforeEmit = Counted::copies;

  EXPECT_EQ(hub.Emit(3, std::move(sent)), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"payload", "payload", "payload"}));
  // One copy per handler (the first handler's any_cast makes one more, as
  // does the second's); nothing else is copied.
  EXPECT_EQ(Counted::copies - copiesBeforeEmit, 3 + 2);
  EXPECT_EQ(mvp::any_cast<Counted>(&value)->text, "payload");
}

TEST(PresenterEmit, HandlerReEmittingItsIdRecursesUntilItStops) {
  Hub hub;
  Journal journal;
  constexpr int kId = 5;
  hub.Subscribe(kId, [&](mvp::any value) {
    const int level = mvp::any_cast<int>(value);
    journal.Add("A" + std::to_string(level));
    if (level < 3) {
      EXPECT_EQ(hub.Emit(kId, level + 1), 2);
    }
  });
  hub.Subscribe(kId, [&](mvp::any value) {
    journal.Add("B" + std::to_string(mvp::any_cast<int>(value)));
  });

  EXPECT_EQ(hub.Emit(kId, 1), 2);
  // Each nested Emit completes before the outer one goes on to its next handler.
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"A1", "A2", "A3", "B3", "B2", "B1"}));
}

TEST(PresenterEmit, HandlerSubscribedDuringEmitWaitsForTheNextMessage) {
  Hub hub;
  Journal journal;
  bool subscribed = false;
  hub.Subscribe(4, [&](mvp::any) {
    journal.Add("first");
    if (!subscribed) {
      subscribed = true;
      hub.Subscribe(4, [&](mvp::any) { journal.Add("late"); });
    }
  });

  EXPECT_EQ(hub.Emit(4, nullptr), 1);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"first"}));

  EXPECT_EQ(hub.Emit(4, nullptr), 2);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"first", "first", "late"}));
}

TEST(PresenterEmit, OtherThreadsCanUseTheHubWhileAHandlerRuns) {
  Hub hub;
  std::atomic<int> otherCalls{0};
  hub.Subscribe(11, [&](mvp::any) { ++otherCalls; });

  Gate helperDone;
  std::thread helper;
  bool helperFinishedInTime = false;
  hub.Subscribe(10, [&](mvp::any) {
    helper = std::thread([&] {
      hub.Subscribe(12, [](mvp::any) {});
      hub.Emit(11, nullptr);
      helperDone.Open();
    });
    // Would time out if the hub's lock were held across this handler.
    helperFinishedInTime = helperDone.Wait();
  });

  EXPECT_EQ(hub.Emit(10, nullptr), 1);
  helper.join();
  EXPECT_TRUE(helperFinishedInTime);
  EXPECT_EQ(otherCalls, 1);
}

TEST(PresenterEmit, HandlerExceptionReachesTheCallerAndSkipsLaterHandlers) {
  Hub hub;
  Journal journal;
  hub.Subscribe(6, [&](mvp::any) { journal.Add("before"); });
  hub.Subscribe(6, [&](mvp::any) { throw std::runtime_error("handler failed"); });
  hub.Subscribe(6, [&](mvp::any) { journal.Add("after"); });

  const int aliveBefore = Counted::alive;
  try {
    hub.Emit(6, Counted("payload"));
    ADD_FAILURE() << "Emit swallowed the exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"before"}));
  // The copies made for the handlers are released on the way out.
  EXPECT_EQ(Counted::alive, aliveBefore);

  // A failure of one message leaves the hub usable.
  hub.Subscribe(9, [&](mvp::any) { journal.Add("next message"); });
  EXPECT_EQ(hub.Emit(9, nullptr), 1);
}

TEST(PresenterEmit, EmptyHandlerRaisesBadFunctionCall) {
  Hub hub;
  hub.Subscribe(1, std::function<void(mvp::any)>());
  EXPECT_THROW(hub.Emit(1, nullptr), std::bad_function_call);
}

// ---------------------------------------------------------------- AsyncEmit

TEST(PresenterAsyncEmit, ReturnsBeforeHandlersRunAndRunsThemOnAWorkerWithItsOwnCopy) {
  Gate release;
  Tally done;
  std::thread::id handlerThread;
  bool releasedInTime = false;
  std::string received;

  // Declared after the locals its handlers use, so its workers are joined
  // before those go.
  Hub hub;
  hub.Subscribe(20, [&](mvp::any value) {
    releasedInTime = release.Wait();
    handlerThread = std::this_thread::get_id();
    received = mvp::any_cast<std::string>(value);
    done.Add();
  });

  mvp::any value(std::string("queued"));
  // Would block until the bounded wait above gave up if it ran the handler
  // itself.
  EXPECT_EQ(hub.AsyncEmit(20, value), 0);
  value = std::string("changed after posting");
  release.Open();

  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_TRUE(releasedInTime);
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(received, "queued");
}

TEST(PresenterAsyncEmit, StoppingTheWorkersFinishesRunningHandlersAndDropsTheRest) {
  constexpr int kWorkers = 4;
  Gate release;
  Tally started;
  Journal ran;
  Hub hub;
  hub.Subscribe(21, [&](mvp::any value) {
    const std::string text = mvp::any_cast<std::string>(value);
    if (text == "busy") {
      started.Add();
      release.Wait();
    }
    ran.Add(text);
  });
  for (int i = 0; i < kWorkers; ++i) hub.AsyncEmit(21, std::string("busy"));
  ASSERT_TRUE(started.WaitFor(kWorkers));
  hub.AsyncEmit(21, std::string("queued"));
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    release.Open();
  });
  hub.StopWorkers();  // returns once the running handlers are done
  EXPECT_EQ(ran.Entries(), std::vector<std::string>(kWorkers, "busy"));
  hub.AsyncEmit(21, std::string("late"));
  // Synchronous delivery still works; queued delivery is over.
  EXPECT_EQ(hub.Emit(21, std::string("direct")), 1);
  opener.join();
  std::vector<std::string> expected(kWorkers, "busy");
  expected.push_back("direct");
  EXPECT_EQ(ran.Entries(), expected);
}

// A waiting queue runs its tasks on a thread of its own, and stops
// with the workers: the task it runs finishes, the queued ones never run.
TEST(PresenterWaitingQueue, WaitsBesideTheWorkersAndStopsWithThem) {
  Gate release;
  Tally started;
  Journal ran;
  Hub hub;
  auto queue = hub.NewWaitingQueue();
  queue->Post([&] {
    started.Add();
    release.Wait();
    ran.Add("waited");
  });
  queue->Post([&] { ran.Add("queued"); });
  ASSERT_TRUE(started.WaitFor(1));
  // The four workers are all free while the queue waits.
  Tally delivered;
  hub.Subscribe(21, [&](mvp::any) { delivered.Add(); });
  for (int i = 0; i < 5; ++i) hub.AsyncEmit(21, std::string("message"));
  EXPECT_TRUE(delivered.WaitFor(5));
  // Opened only once the stop has begun: the waiting task is running then.
  std::thread opener([&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return queue->stopping(); }, 5s));
    release.Open();
  });
  hub.StopWorkers();  // returns once the waiting task is done
  opener.join();
  EXPECT_EQ(ran.Entries(), std::vector<std::string>{"waited"});
  queue->Post([&] { ran.Add("after the stop"); });
  queue->Stop();
  EXPECT_EQ(ran.Entries(), std::vector<std::string>{"waited"});
}

// While the components still start, what one of them posts waits for the
// handlers that subscribe after it; once open, the hub delivers at once.
TEST(PresenterAsyncEmit, MessagesPostedBeforeOpenReachHandlersSubscribedLater) {
  Journal journal;
  Tally done;
  Hub hub;
  hub.HoldUntilOpened();
  std::thread early([&] {
    hub.AsyncEmit(21, std::string("first"));
    hub.AsyncEmit(21, std::string("second"));
  });
  early.join();
  hub.Subscribe(21, [&](mvp::any value) {
    journal.Add(mvp::any_cast<std::string>(value));
    done.Add();
  });
  hub.Open();
  ASSERT_TRUE(done.WaitFor(2));
  hub.AsyncEmit(21, std::string("after"));
  ASSERT_TRUE(done.WaitFor(3));
  std::vector<std::string> entries = journal.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"after", "first", "second"}));
}

TEST(PresenterAsyncEmit, HandlersOfOneMessageRunInOrderOnOneThread) {
  Journal journal;
  Tally done;
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  Hub hub;
  for (const char* name : {"A", "B", "C"}) {
    hub.Subscribe(21, [&, name](mvp::any) {
      {
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.push_back(std::this_thread::get_id());
      }
      journal.Add(name);
      done.Add();
    });
  }

  EXPECT_EQ(hub.AsyncEmit(21, true), 0);
  ASSERT_TRUE(done.WaitFor(3));
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"A", "B", "C"}));
  std::lock_guard<std::mutex> lock(idsMutex);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
}

TEST(PresenterAsyncEmit, ThrowingHandlersDoNotEndTheProcessAndLaterMessagesRun) {
  Tally threw;
  Tally handled;
  Hub hub;
  hub.Subscribe(30, [&](mvp::any) {
    threw.Add();
    throw std::runtime_error("async handler failed");
  });
  hub.Subscribe(31, [&](mvp::any) {
    threw.Add();
    throw 42;
  });
  hub.Subscribe(32, [&](mvp::any) { handled.Add(); });

  // Queued behind the failures, and more of them than there are workers.
  hub.AsyncEmit(30, nullptr);
  hub.AsyncEmit(31, nullptr);
  constexpr int kLater = 16;
  for (int i = 0; i < kLater; ++i) hub.AsyncEmit(32, nullptr);

  EXPECT_TRUE(threw.WaitFor(2));
  EXPECT_TRUE(handled.WaitFor(kLater));
}

TEST(PresenterAsyncEmit, ManyThreadsSendAndSubscribeAtOnce) {
  std::atomic<int> firstSync{0};
  Tally firstAsync;
  Tally second;
  Hub hub;
  hub.Subscribe(40, [&](mvp::any value) {
    if (mvp::any_cast<bool>(value)) {
      firstAsync.Add();
    } else {
      ++firstSync;
    }
  });
  hub.Subscribe(40, [&](mvp::any) { second.Add(); });

  constexpr int kSenders = 4;
  constexpr int kMessages = 200;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        hub.Emit(40, false);
        hub.AsyncEmit(40, true);
        hub.Subscribe(41, [](mvp::any) {});
      }
    });
  }
  for (auto& sender : senders) sender.join();

  EXPECT_EQ(firstSync, kSenders * kMessages);
  EXPECT_TRUE(firstAsync.WaitFor(kSenders * kMessages));
  EXPECT_TRUE(second.WaitFor(2 * kSenders * kMessages));
  EXPECT_EQ(hub.Emit(41, nullptr), kSenders * kMessages);
}

// ---------------------------------------------------------------- Pool

struct WorkerCountCase {
  unsigned requested;
  unsigned expected;
};

class PoolWorkerCount : public ::testing::TestWithParam<WorkerCountCase> {};

TEST_P(PoolWorkerCount, StartsTheExpectedNumberOfWorkers) {
  const auto [requested, expected] = GetParam();
  std::mutex mutex;
  std::condition_variable cond;
  unsigned arrived = 0;
  Tally allMet;
  mvp::threads pool(requested);
  EXPECT_EQ(pool.size(), expected);

  // Each task waits until all of them have started: they only all get there
  // if that many workers run side by side.
  for (unsigned i = 0; i < expected; ++i) {
    pool.Post([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      cond.notify_all();
      if (cond.wait_for(lock, kBound, [&] { return arrived >= expected; })) allMet.Add();
    });
  }
  EXPECT_TRUE(allMet.WaitFor(static_cast<int>(expected)));
}

INSTANTIATE_TEST_SUITE_P(Counts, PoolWorkerCount,
                         ::testing::Values(WorkerCountCase{0, 4}, WorkerCountCase{1, 1},
                                           WorkerCountCase{4, 4}, WorkerCountCase{100, 100},
                                           WorkerCountCase{101, 4}));

TEST(Pool, OneWorkerRunsTasksInPostingOrder) {
  Journal journal;
  Tally done;
  mvp::threads pool(1);
  for (int i = 0; i < 6; ++i) {
    pool.Post([&, i] {
      journal.Add(std::to_string(i));
      done.Add();
    });
  }
  ASSERT_TRUE(done.WaitFor(6));
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

TEST(Pool, StoppingFinishesRunningTasksAndDropsQueuedAndLateOnes) {
  constexpr int kWorkers = 2;
  auto pool = std::make_unique<mvp::threads>(kWorkers);
  mvp::threads* raw = pool.get();

  Tally started;
  std::atomic<int> finished{0};
  std::atomic<int> sawStop{0};
  std::atomic<int> droppedRan{0};
  // Held by the tasks that must never run: it expires once they are destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;

  for (int i = 0; i < kWorkers; ++i) {
    raw->Post([&, raw, sentinel] {
      started.Add();
      // Runs until the destructor has begun, then posts into the stopping pool.
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (!raw->stopping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (raw->stopping()) ++sawStop;
      raw->Post([&droppedRan, sentinel] { ++droppedRan; });
      ++finished;
    });
  }
  ASSERT_TRUE(started.WaitFor(kWorkers));
  for (int i = 0; i < 5; ++i) raw->Post([&droppedRan, sentinel] { ++droppedRan; });
  sentinel.reset();

  pool.reset();

  EXPECT_EQ(finished, kWorkers);
  EXPECT_EQ(sawStop, kWorkers);
  EXPECT_EQ(droppedRan, 0);
  EXPECT_TRUE(watch.expired()) << "queued tasks were not destroyed with the pool";
}

TEST(Pool, WorkerSurvivesThrowingAndEmptyTasksAndLogsTheFailures) {
  Tally done;
  ::testing::internal::CaptureStderr();
  {
    mvp::threads pool(1);
    pool.Post([] { throw std::runtime_error("task failed on purpose"); });
    pool.Post([] { throw 7; });
    pool.Post(std::function<void()>());
    pool.Post([&] { done.Add(); });
    EXPECT_TRUE(done.WaitFor(1));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("task failed on purpose"), std::string::npos) << log;
}

}  // namespace
