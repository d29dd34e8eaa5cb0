// The recorder program on a desktop whose session bus stops answering (its
// daemon stopped by its pid, as a hung or overloaded one is) once the
// program has started, or holds every connection after the first few, or
// answers none from the start: the windows never wait on the bus, which
// then means that the screen is not locked and that notices are not shown,
// and nor does the program's end.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/holding_session_bus.h"
#include "tests/support/session_bus.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;

// A window that waits on a bus that does not answer is shown only when
// D-Bus gives up waiting for the answer, 25 s later.
constexpr auto kLongBeforeTheBusTimesOut = 20s;

class SessionBusProcessTest : public DesktopRecorderTest {};

TEST_F(SessionBusProcessTest, TheCountdownShowsAtOnceWhileTheSessionBusDoesNotAnswer) {
  testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  environment_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ShowWindowsOnTheDisplay();
  testsupport::ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();

  bus.Pause();
  AskForARecording(0);
  EXPECT_TRUE(testsupport::WaitUntil([] { return testsupport::ShownWindow("TavixRecorder") != 0; },
                                     kLongBeforeTheBusTimesOut))
      << "the countdown is not shown while the bus does not answer";
  EXPECT_TRUE(run_.WaitForLog("开始录制计时器", 1, 60s)) << run_.Logs();
  EXPECT_TRUE(testsupport::WaitUntil([] { return testsupport::ShownWindow("RecordingTimer") != 0; },
                                     kLongBeforeTheBusTimesOut))
      << "the timer is not shown while the bus does not answer";

  // Nor does the program's end wait for it.
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0) << "the program does not end, or not cleanly";
  bus.Continue();
}

// How many connections the bus answers before it holds the next ones.
class HeldSessionBusProcessTest : public DesktopRecorderTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(HeldSessionBusProcessTest, ARecordingWithANoticeIsStoppedAndTheProgramEnds) {
  testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testsupport::HoldingSessionBus holding(bus.address(), GetParam());
  ASSERT_FALSE(holding.address().empty());
  environment_["DBUS_SESSION_BUS_ADDRESS"] = holding.address();
  ShowWindowsOnTheDisplay();
  testsupport::ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();

  AskForARecording(0);
  EXPECT_TRUE(testsupport::WaitUntil([] { return testsupport::ShownWindow("TavixRecorder") != 0; },
                                     kLongBeforeTheBusTimesOut))
      << "no countdown";
  ASSERT_TRUE(run_.WaitForLog("启动麦克风监控", 1, 60s)) << run_.Logs();
  EXPECT_TRUE(testsupport::WaitUntil([] { return testsupport::ShownWindow("RecordingTimer") != 0; },
                                     kLongBeforeTheBusTimesOut))
      << "no timer";

  // The microphone lost and back: a notice, which goes to the desktop's
  // notification service on this desktop without a notification area.
  ASSERT_TRUE(daemon_->UnplugMicrophone());
  ASSERT_TRUE(run_.WaitForLog("已经消失", 1, 30s)) << run_.Logs();
  ASSERT_TRUE(daemon_->PlugMicrophoneIn());
  ASSERT_TRUE(run_.WaitForLog("argument:麦克风连接已经恢复", 1, 30s)) << run_.Logs();

  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  EXPECT_TRUE(run_.WaitForLog("状态为：TavixRecorderTipsStates::RecordComplete", 1,
                              kLongBeforeTheBusTimesOut))
      << "no save question\n" << run_.Logs();
  // No notification service answered: the notice was given up.
  EXPECT_TRUE(run_.WaitForLog("Notice not shown", 1, 30s)) << run_.Logs();

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(10s), 0) << "the program does not end within 10 s, or not cleanly";
}

// 2: the bus answers the program's first connections, and holds a later
// one; 1: it holds the notices' connection; 0: it answers none.
INSTANTIATE_TEST_SUITE_P(Connections, HeldSessionBusProcessTest, ::testing::Values(2, 1, 0));

}  // namespace
