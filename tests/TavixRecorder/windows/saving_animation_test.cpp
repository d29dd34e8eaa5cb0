/*
 * Exercises the saving animation window. The test reads the frame number out of the animation
 * label's style sheet, steps RunAnimation by hand and also watches the window's own timer. Show
 * and close messages go through the hub to check the reports. The frame counter is a static member
 * that the test sets so the sequence has a known start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QLabel>

#include "hub/MvpType.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "windows/ProcessMoiveAnimation.h"

namespace {

using namespace std::chrono_literals;
using windowtest::HubRecorder;
using windowtest::PumpFor;
using windowtest::PumpUntil;

class SavingAnimationTest : public windowtest::WindowFixture<ProcessMoiveAnimation> {
 protected:
  // Takes the one character after "loading0" in the style sheet, so a sheet containing "loading03"
  // gives "3". An empty result means no frame picture is set.
  std::string Frame() {
    const std::string style =
        window_->findChild<QLabel*>("label_animation")->styleSheet().toStdString();
    const auto at = style.find("loading0");
    return at == std::string::npos ? "" : style.substr(at + 8, 1);
  }
};

TEST_F(SavingAnimationTest, FormHasItsNamesTextAndPlace) {
  EXPECT_EQ(window_->objectName(), "ProcessMoiveAnimation");
  EXPECT_EQ(window_->windowTitle(), "ProcessMoiveAnimation");
  EXPECT_EQ(window_->size(), QSize(560, 300));
  // The window sits at (1320, 740), which is 600 in from the right and 340 up from the bottom of a
  // 1920 by 1080 screen.
  EXPECT_EQ(window_->pos(), QPoint(1920 - 600, 1080 - 340));
  EXPECT_EQ(window_->findChild<QLabel*>("label_tips")->text(), "正在保存录制内容，请稍后");
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(SavingAnimationTest, FramesRunOneToSixAndAroundAlsoWhileHidden) {
  // The counter is static, so it is set here to start the sequence at frame 1 whatever earlier
  // tests left in it.
  ProcessMoiveAnimation::animationFrame = 1;
  std::vector<std::string> frames;
  for (int step = 0; step < 8; ++step) {
    window_->RunAnimation();
    frames.push_back(Frame());
  }
  // After frame 6 the counter wraps back to 1.
  EXPECT_EQ(frames, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "1", "2"}));

  // The timer turns the pictures without any showing.
  const std::string before = Frame();
  // Allows up to 5 s for the timer to change the frame by itself while the window stays hidden.
  ASSERT_TRUE(PumpUntil([&] { return Frame() != before; }, 5s));
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(SavingAnimationTest, ShowTwiceReportsOnceAndCloseReportsTheHide) {
  // Two show requests lead to a single show report.
  hub_->_presenter->AsyncEmit(Model_View_ShowAnimation, true);
  hub_->_presenter->AsyncEmit(Model_View_ShowAnimation, true);
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  PumpFor(200ms);
  EXPECT_EQ(recorder_->Sorted(), (std::vector<std::string>{"22 HidControlMsg=1"}));

  hub_->_presenter->AsyncEmit(Model_View_CloseAnimation, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }));
  ASSERT_TRUE(PumpUntil([&] { return recorder_->Count() >= 2; }));
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Sorted(),
            (std::vector<std::string>{"22 HidControlMsg=1", "22 HidControlMsg=2"}));
}

}  // namespace

namespace {

TEST_F(SavingAnimationTest, NeverTakesTheKeyboardAndStaysAboveEveryWindowUntilTheSaveEnds) {
  EXPECT_EQ(windowtest::KeyboardTakers(*window_), "");
  // Close is refused while the save runs, and only the show report is sent.
  hub_->_presenter->AsyncEmit(Model_View_ShowAnimation, true);
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  EXPECT_TRUE(windowtest::AboveEveryWindow(*window_));
  // Closed by hand, it would let start requests in while the file is saved.
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  PumpFor(100ms);
  EXPECT_EQ(recorder_->Sorted(), (std::vector<std::string>{"22 HidControlMsg=1"}));
}

}  // namespace
