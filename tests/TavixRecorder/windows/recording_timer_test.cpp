/*
 * Checks the recording timer window against a clock the test controls. The fixture hands the
 * window a lambda reading now_, so a test moves time by changing now_ and then calls the update
 * slot or sends a stop. Start and stop arrive as hub messages, through Emit on the calling thread
 * or AsyncEmit from a worker. The duration and stop reports are read back, sorted, from the
 * recorder. A second recorder, made before the window starts, catches the window's single
 * announcement at start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "hub/MvpType.h"
#include "platform/ui/screen.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "windows/RecordingTimer.h"

namespace {

using namespace std::chrono_literals;
using windowtest::HubRecorder;
using windowtest::PumpFor;
using windowtest::PumpUntil;

class RecordingTimerTest : public windowtest::WindowFixture<RecordingTimer> {
 protected:
  // This hook runs before the window starts, so the announcement made at start is caught and the
  // clock is in place before any time is read.
  void BeforeStart() override {
    filterWindows_ = std::make_unique<HubRecorder>(*hub_, std::vector<int>{View_Model_SetFilterWindow});
    window_->SetClock([this] { return now_; });
  }

  void AfterWindow() override {
    filterWindows_.reset();
  }

  QLabel* Label() { return window_->findChild<QLabel*>("label_time"); }
  QPushButton* StopButton() { return window_->findChild<QPushButton*>("pushButton_function"); }

  // Waits up to 5 s for at least count messages, then 50 ms more so that an extra message would
  // show in the result. The lines come back sorted, so their order of arrival is not checked.
  std::vector<std::string> Messages(std::size_t count) {
    PumpUntil([&] { return recorder_->Count() >= count; }, 5s);
    PumpFor(50ms);
    return recorder_->Sorted();
  }

  // A fake clock in milliseconds, read by the window through SetClock; only differences from this
  // start value matter.
  std::int64_t now_ = 1000000;
  std::unique_ptr<HubRecorder> filterWindows_;
};

TEST_F(RecordingTimerTest, AnnouncesItsWindowAtStart) {
  const auto announced = filterWindows_->Of(View_Model_SetFilterWindow);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].value, "NativeWindowHandle");
  EXPECT_TRUE(announced[0].onGuiThread);
  EXPECT_EQ(window_->objectName(), "RecordingTimer");
  EXPECT_EQ(window_->size(), QSize(240, 60));
  EXPECT_EQ(Label()->text(), "00:00");
}

struct Tick {
  std::int64_t elapsedMs;
  const char* label;
};

TEST_F(RecordingTimerTest, LabelFollowsTheClock) {
  hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
  EXPECT_TRUE(window_->isVisible());
  const std::int64_t start = now_;
  // The label shows whole minutes and seconds, truncated rather than rounded: 999 ms is still
  // 00:00 and 125000 ms is 02:05. Minutes go past 59 instead of turning into hours, so 3600000 ms
  // shows 60:00.
  const Tick ticks[] = {{0, "00:00"},        {999, "00:00"},        {1000, "00:01"},
                        {59999, "00:59"},    {60000, "01:00"},      {125000, "02:05"},
                        {3599999, "59:59"},  {3600000, "60:00"}};
  for (const Tick& tick : ticks) {
    now_ = start + tick.elapsedMs;
    // Calling the slot directly makes the label follow now_ without waiting for the window's own
    // timer.
    window_->slot_UpdateTime();
    EXPECT_EQ(Label()->text().toStdString(), tick.label) << tick.elapsedMs;
  }
}

TEST_F(RecordingTimerTest, StopFromTheRecordingReportsTheDurationTwiceTheSame) {
  hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
  // 125.4 s pass, which is reported as 125 whole seconds.
  now_ += 125400;
  hub_->_presenter->AsyncEmit(Model_View_StopRecordingTimer, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(Messages(1), (std::vector<std::string>{"207 Property_RecordTime=125"}));
  EXPECT_EQ(Label()->text(), "02:05");
  // A second stop 30 s later reports the same 125 and leaves the label at 02:05, so the duration
  // is fixed at the first stop.
  now_ += 30000;
  hub_->_presenter->AsyncEmit(Model_View_StopRecordingTimer, nullptr);
  EXPECT_EQ(Messages(2), (std::vector<std::string>{"207 Property_RecordTime=125",
                                                   "207 Property_RecordTime=125"}));
}

TEST_F(RecordingTimerTest, StopButtonStopsOnceAndAsksToSave) {
  hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
  now_ += 65000;
  // The button hides the window at once and sends four messages.
  StopButton()->click();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(Messages(4), (std::vector<std::string>{
                             "207 Property_ControlMode=0", "207 Property_RecordTime=65",
                             "207 Property_StopMode=0", "9 StopRecorderOptions=1"}));
  recorder_->Clear();
  // A second click sends nothing and only logs the repeated click.
  StopButton()->click();
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_NE(windowtest::LogText().find("重复点击停止按钮."), std::string::npos);
}

TEST_F(RecordingTimerTest, LimitStopsTheRecordingAndReportsTheWholeLimit) {
  // The limit needs real time to run out, so the fake clock is replaced by the steady clock in
  // milliseconds.
  window_->SetClock([] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  });
  window_->SetRecordingLimit(2000ms);
  hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->Of(ViewModel_Model_RequestStopRecord).empty(); }, 10s));
  EXPECT_FALSE(window_->isVisible());
  // The report is the whole 2 s limit, and the stop mode value differs from the 0 that the stop
  // button sends.
  EXPECT_EQ(Messages(3), (std::vector<std::string>{"207 Property_RecordTime=2",
                                                   "207 Property_StopMode=1",
                                                   "9 StopRecorderOptions=1"}));
}

// A taskbar rectangle, or none, and where the timer should then sit.
struct PlacementCase {
  const char* what;
  std::optional<QRect> taskbar;
  QPoint expected;
};

TEST_F(RecordingTimerTest, SitsOnTheTaskbarOrAboveTheBottomEdge) {
  // Only a bottom taskbar moves the timer. With the taskbar's top at 1040 and the window 60 high,
  // y is 1040 - 60 = 980 and x is 1920 - 270 = 1650. Every other case sits 86 above the bottom
  // edge, at y 994.
  const PlacementCase cases[] = {
      {"taskbar 40 high at the bottom", QRect(0, 1040, 1920, 40), QPoint(1650, 980)},
      {"no taskbar", std::nullopt, QPoint(1920 - 270, 1080 - 86)},
      {"taskbar at the left side", QRect(0, 0, 60, 1080), QPoint(1920 - 270, 1080 - 86)},
      {"taskbar at the right side", QRect(1860, 0, 60, 1080), QPoint(1920 - 270, 1080 - 86)},
      {"taskbar at the top", QRect(0, 0, 1920, 40), QPoint(1920 - 270, 1080 - 86)},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case installs its own taskbar before the start places the window.
    platform::ui::SetTaskbarLocatorForTesting([&c] { return c.taskbar; });
    hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
    EXPECT_EQ(window_->pos(), c.expected);
    // The timer is stopped before the next case starts it again.
    window_->slot_StopTimer();
  }
}

}  // namespace

namespace {

// Close is refused while the recording runs and sends nothing. After the stop, the window leaves
// its place above the others and accepts close.
TEST_F(RecordingTimerTest, NeverTakesTheKeyboardAndStaysAboveEveryWindowWhileTheRecordingRuns) {
  EXPECT_EQ(windowtest::KeyboardTakers(*window_), "");
  hub_->_presenter->Emit(Model_View_StartRecordingTimer, nullptr);
  ASSERT_TRUE(window_->isVisible());
  EXPECT_TRUE(windowtest::AboveEveryWindow(*window_));
  // A window manager's close request (Alt+F4) would hide the only sign of
  // the recording while it goes on.
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Count(), 0u);

  hub_->_presenter->AsyncEmit(Model_View_StopRecordingTimer, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(windowtest::AboveEveryWindow(*window_));
  EXPECT_TRUE(window_->close());
}

}  // namespace
