/*
 * Tests the recorder's startup pieces inside this process, without a display or sound server.
 * FreeToStartGate counts the windows shown and hidden through control messages.
 * SecondLaunchHandler turns later launches into a start request posted on an MvpManager hub, or
 * only logs that it is busy while a window shows or a request is pending. MainHelper keeps a
 * single instance and signals the first one when another starts. HubRecorder subscribes to the hub
 * to catch what is posted, and the busy cases are counted as lines in the program-wide log.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/ApplicationFont.h"
#include "app/MainHelper.h"
#include "app/SecondLaunchHandler.h"
#include "hub/FreeToStartGate.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_log.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempFolder;

// The handler's log lines land here, so tests count its busy line before and after an action
// rather than relying on the log starting empty.
auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("startup_test", 1024);

std::string Log() { return g_log->held().Text(); }

// Matches may overlap, since each search restarts one character past the last match: "aa" is
// counted 3 times in "aaaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Records what reaches the hub's start-request and report ids.
class HubRecorder {
 public:
  // One caught hub message: its id, the type name of its value, and the value as an int when it
  // holds a Property_ControlMode, else -1.
  struct Received {
    int id;
    std::string type;
    int value;
  };

  // Subscribes to the two ids. The callbacks may run on the hub's pool workers, so each append is
  // made under the mutex and wakes any WaitFor.
  explicit HubRecorder(MvpManager& hub) {
    for (int id : {ViewModel_Model_RequestStartRecord, ViewModel_Model_ReportRecorderStart}) {
      hub._presenter->Subscribe(id, [this, id](mvp::any value) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int number = mvp::holds<Property_ControlMode>(value)
                               ? static_cast<int>(mvp::any_cast<Property_ControlMode>(value))
                               : -1;
        received_.push_back({id, mvp::held_type_name(value), number});
        changed_.notify_all();
      });
    }
  }

  // Waits at most five seconds for count messages, then returns a copy of everything caught so
  // far. Callers check the size, so a timeout shows up as a short vector, and extra messages show
  // up as a long one.
  std::vector<Received> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

// Both are posted to the pool, whose workers may finish them in either order.
void ExpectStartRequest(std::vector<HubRecorder::Received> received) {
  // Exactly two messages: a second request posted by a launch that should have been refused would
  // make this three.
  ASSERT_EQ(received.size(), 2u);
  // Sorting by id makes the checks below independent of which worker finished first.
  std::sort(received.begin(), received.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(received[0].id, ViewModel_Model_RequestStartRecord);
  EXPECT_EQ(received[0].type, typeid(std::nullptr_t).name());
  EXPECT_EQ(received[1].id, ViewModel_Model_ReportRecorderStart);
  EXPECT_EQ(received[1].value, PhysicalTray);
}

// The messages are plain ints so rows can feed values that are neither DisableControl nor
// EnableControl.
struct GateCase {
  const char* label;
  std::vector<int> messages;
  bool free;
};

class FreeToStartGateTest : public ::testing::TestWithParam<GateCase> {};

// The rows treat DisableControl as a window shown and EnableControl as one hidden. The gate is
// free when they balance, even when a hide arrives before its show, and other values change
// nothing.
TEST_P(FreeToStartGateTest, CountsShownWindowsWhateverTheOrder) {
  FreeToStartGate gate;
  for (int message : GetParam().messages) gate.Apply(static_cast<HidControlMsg>(message));
  EXPECT_EQ(gate.IsFree(), GetParam().free);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FreeToStartGateTest,
    ::testing::Values(GateCase{"nothing_shown", {}, true},
                      GateCase{"one_shown", {DisableControl}, false},
                      GateCase{"shown_then_hidden", {DisableControl, EnableControl}, true},
                      GateCase{"hide_delivered_before_show", {EnableControl, DisableControl}, true},
                      GateCase{"two_shown_one_hidden",
                               {DisableControl, DisableControl, EnableControl}, false},
                      GateCase{"two_shown_two_hidden_interleaved",
                               {DisableControl, EnableControl, DisableControl, EnableControl}, true},
                      GateCase{"other_values_change_nothing", {DisableControl, 0, 3, 7}, false},
                      GateCase{"other_values_alone", {0, 3}, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Apply on a hub value reports whether it held a HidControlMsg. A null or an int is ignored and
// leaves the gate free.
TEST(FreeToStartGate, IgnoresAHubValueOfAnotherType) {
  FreeToStartGate gate;
  EXPECT_FALSE(gate.Apply(mvp::any(std::nullptr_t{})));
  EXPECT_FALSE(gate.Apply(mvp::any(1)));
  EXPECT_TRUE(gate.IsFree());
  EXPECT_TRUE(gate.Apply(mvp::any(DisableControl)));
  EXPECT_FALSE(gate.IsFree());
}

TEST(SecondLaunchHandler, StartRequestWhileFree) {
  auto hub = std::make_shared<MvpManager>();
  SecondLaunchHandler handler(hub);
  // Start comes first so the handler's subscriptions exist before any message is sent.
  handler.Start();
  HubRecorder recorder(*hub);
  handler.HandleSecondLaunchEvent();
  ExpectStartRequest(recorder.WaitFor(2));
  EXPECT_NE(Log().find("多进程启动方式开始录制"), std::string::npos);
}

TEST(SecondLaunchHandler, MessageFromTheSingleApplicationPeerDoesTheSame) {
  auto hub = std::make_shared<MvpManager>();
  SecondLaunchHandler handler(hub);
  handler.Start();
  HubRecorder recorder(*hub);
  // The peer's message text plays no part: it is handled like a launch event.
  handler.HandleSecondLaunchMessage(QStringLiteral("I will exit."));
  ExpectStartRequest(recorder.WaitFor(2));
}

TEST(SecondLaunchHandler, NothingIsPostedWhileAWindowIsShown) {
  auto hub = std::make_shared<MvpManager>();
  SecondLaunchHandler handler(hub);
  handler.Start();
  HubRecorder recorder(*hub);
  // Sent as the windows send it: queued to the hub's workers.
  hub->_presenter->AsyncEmit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
  // Waiting until the handler has seen the queued DisableControl keeps the launch below from
  // racing ahead of it.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !handler.IsFreeToStart(); }, 5s));
  const std::size_t before = Count(Log(), "已经在录制流程，不需要启动录制");
  handler.HandleSecondLaunchEvent();
  // The busy launch only logs. Nothing reaches the recorder, as the two-message check further down
  // confirms.
  EXPECT_EQ(Count(Log(), "已经在录制流程，不需要启动录制"), before + 1);

  hub->_presenter->AsyncEmit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return handler.IsFreeToStart(); }, 5s));
  handler.HandleSecondLaunchEvent();
  // Only the request made while free arrives.
  ExpectStartRequest(recorder.WaitFor(2));
}

// Launches made at once are one request: it stays pending until a window
// answers it, or for a while when none does (a recording runs).
TEST(SecondLaunchHandler, LaunchesWhileARequestIsPendingAreThatRequest) {
  auto hub = std::make_shared<MvpManager>();
  std::atomic<int> seconds{0};
  // An injected clock read from seconds, so the test can step time across the answer bound without
  // sleeping.
  SecondLaunchHandler handler(hub, [&] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
  });
  handler.Start();
  HubRecorder recorder(*hub);
  const std::size_t busyBefore = Count(Log(), "已经在录制流程，不需要启动录制");
  for (int launch = 0; launch < 3; ++launch) handler.HandleSecondLaunchEvent();
  ExpectStartRequest(recorder.WaitFor(2));
  // Of the three launches, the first posts its two messages and the other two each log busy once.
  EXPECT_EQ(Count(Log(), "已经在录制流程，不需要启动录制"), busyBefore + 2);

  // The countdown shows and ends: the next launch is a request of its own.
  hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
  hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
  handler.HandleSecondLaunchEvent();
  EXPECT_EQ(recorder.WaitFor(4).size(), 4u);

  // The request's handling has ended, but its window shows only a moment
  // later: launches meanwhile are still that request.
  handler.FollowStartRequests();
  hub->_presenter->Emit(ViewModel_Model_RequestStartRecord, mvp::any(std::nullptr_t{}));
  handler.HandleSecondLaunchEvent();
  EXPECT_EQ(Count(Log(), "已经在录制流程，不需要启动录制"), busyBefore + 3);
  // A notice is an answer too: the next launch is a request of its own.
  hub->_presenter->Emit(Model_View_ShowTrayIconMsg, mvp::any(QStringLiteral("not started")));
  handler.HandleSecondLaunchEvent();
  EXPECT_EQ(recorder.WaitFor(7).size(), 7u);  // the handled request's message counted too

  // Answered by no window: pending until the bound, then a new request.
  seconds = static_cast<int>(SecondLaunchHandler::kAnswerBound.count()) - 1;
  handler.HandleSecondLaunchEvent();
  seconds = static_cast<int>(SecondLaunchHandler::kAnswerBound.count());
  // At exactly kAnswerBound the pending request has expired, so this launch posts two new
  // messages, 7 + 2 = 9.
  handler.HandleSecondLaunchEvent();
  EXPECT_EQ(recorder.WaitFor(9).size(), 9u);
  EXPECT_EQ(Count(Log(), "已经在录制流程，不需要启动录制"), busyBefore + 4);
}

TEST(SecondLaunchHandler, ItsControlHandlerRunsFirstAndToleratesOtherValues) {
  auto hub = std::make_shared<MvpManager>();
  SecondLaunchHandler handler(hub);
  handler.Start();
  bool freeWhenNextHandlerRan = true;
  hub->_presenter->Subscribe(View_ViewModel_ControlMsg,
                             [&](mvp::any) { freeWhenNextHandlerRan = handler.IsFreeToStart(); });
  // Two subscribers are on the id, the handler's and the test's, and 2 is expected back. The
  // handler's ran first, because the test's already saw it not free.
  EXPECT_EQ(hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl)), 2);
  EXPECT_FALSE(freeWhenNextHandlerRan);
  // A null value is ignored and the count of shown windows stays at one.
  hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(std::nullptr_t{}));
  EXPECT_FALSE(handler.IsFreeToStart());
}

struct FontCase {
  const char* version;
  const char* family;
};

TEST(ApplicationFont, OnlyAVersionStartingWith7IsWindows7) {
  // Only versions whose text begins with "7" get 黑体. "8.1", "10", "12" and the empty string all
  // get Microsoft YaHei UI.
  const FontCase cases[] = {{"7", "黑体"},
                            {"7.1", "黑体"},
                            {"10", "Microsoft YaHei UI"},
                            {"8.1", "Microsoft YaHei UI"},
                            {"", "Microsoft YaHei UI"},
                            {"12", "Microsoft YaHei UI"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationFontFamily(QString::fromUtf8(c.version)), QString::fromUtf8(c.family))
        << c.version;
  }
}

class MainHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test sets a fresh name here before any MainHelper is built and clears it in TearDown.
    setenv("TAVIX_SYNC_NAMESPACE", testsupport::UniqueName("mainhelper").c_str(), 1);
  }
  void TearDown() override { unsetenv("TAVIX_SYNC_NAMESPACE"); }
};

TEST_F(MainHelperTest, FirstInstanceWaitsAndASecondSignalsIt) {
  MainHelper first;
  // 1 means this instance is the first. A later check returns 0 while the first still holds the
  // name.
  ASSERT_EQ(first.CheckSingleInstance(), 1);
  std::atomic<int> calls{0};
  first.SetEventCallback([&] { ++calls; });
  MainHelper second;
  EXPECT_EQ(second.CheckSingleInstance(), 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return calls.load() == 1; }, 5s));
}

// A launch made while the program still starts is not lost: taken before a
// callback exists it stays pending, and is carried out when the callback is
// installed.
TEST_F(MainHelperTest, ASignalBeforeTheCallbackIsInstalledIsCarriedOutThen) {
  MainHelper first;
  ASSERT_EQ(first.CheckSingleInstance(), 1);
  MainHelper early;
  ASSERT_EQ(early.CheckSingleInstance(), 0);
  // The signal is taken on the first instance's wait thread while no callback exists yet.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return first.SignalsTaken() == 1; }, 5s));
  std::atomic<int> calls{0};
  // Installing the callback runs the pending launch at once, before SetEventCallback returns.
  first.SetEventCallback([&] { ++calls; });
  EXPECT_EQ(calls.load(), 1);
  // Installing again does not replay the launch already carried out.
  first.SetEventCallback([&] { ++calls; });
  EXPECT_EQ(calls.load(), 1) << "carried out once";
  MainHelper late;
  ASSERT_EQ(late.CheckSingleInstance(), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return first.SignalsTaken() == 2; }, 5s));
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(MainHelperTest, StoppingEndsTheWaitThreadAndFreesTheName) {
  {
    MainHelper first;
    ASSERT_EQ(first.CheckSingleInstance(), 1);
    first.SetEventCallback([] {});
    // Stops the wait thread. Leaving the block then frees the name, so the next instance is first
    // again.
    first.StopWaiting();
    first.StopWaiting();  // twice is harmless
  }
  MainHelper again;
  EXPECT_EQ(again.CheckSingleInstance(), 1);
}

// The real program launched a second time is a start request to this
// process, which holds the event the way the first recorder does.
TEST_F(MainHelperTest, SecondLaunchOfTheRecorderBecomesAStartRequestOnlyWhileFree) {
  // An empty APPDATA for the child launches, checked below to still be empty.
  TempFolder appData;
  MainHelper first;
  ASSERT_EQ(first.CheckSingleInstance(), 1);
  auto hub = std::make_shared<MvpManager>();
  auto handler = std::make_shared<SecondLaunchHandler>(hub);
  handler->Start();
  HubRecorder recorder(*hub);
  std::atomic<int> launchSignals{0};
  first.SetEventCallback([&] {
    handler->HandleSecondLaunchEvent();
    ++launchSignals;
  });
  const std::string recorderProgram = testsupport::BinaryFolder() + "/TavixRecorder";
  const std::map<std::string, std::string> env{{"APPDATA", appData.path()},
                                               {"QT_QPA_PLATFORM", "offscreen"}};

  // A shown window makes the handler busy before the real program's second launch arrives.
  hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
  const std::size_t busyBefore = Count(Log(), "已经在录制流程，不需要启动录制");
  {
    // The child is a second launch, so it exits with 1. The block waits for it before checking the
    // first instance.
    testsupport::ChildProcess second(recorderProgram, {}, env);
    EXPECT_EQ(second.WaitFor(10s), 1);
  }
  // The callback runs on the wait thread, so the test waits for it instead of checking right away.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return launchSignals.load() == 1; }, 5s));
  EXPECT_EQ(Count(Log(), "已经在录制流程，不需要启动录制"), busyBefore + 1);

  hub->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
  {
    testsupport::ChildProcess third(recorderProgram, {}, env);
    EXPECT_EQ(third.WaitFor(10s), 1);
  }
  ExpectStartRequest(recorder.WaitFor(2));
  // A second launch never gets as far as setting up its own logs.
  EXPECT_TRUE(testsupport::ListFiles(appData.path()).empty());
  // As in the program: the wait thread ends before the hub it posts to goes.
  first.StopWaiting();
}

}  // namespace
