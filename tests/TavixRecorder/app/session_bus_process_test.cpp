// The recorder program on a desktop whose session bus stops answering (its
// daemon stopped by its pid, as a hung or overloaded one is) once the
// program has started: the windows never wait on the bus, which then means
// that the screen is not locked, and nor does the program's end.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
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

}  // namespace
