// Every kind of small window on a primary screen that does not start at
// (0, 0), as with a second monitor to its left or above it: each stands at
// its corner of that screen, not of the desktop's origin.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "hub/MvpType.h"
#include "platform/ui/screen.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "windows/MicrophoneSelection.h"
#include "windows/ProcessMoiveAnimation.h"
#include "windows/RecordingTimer.h"
#include "windows/TavixRecorder.h"

namespace {

using windowtest::PumpUntil;

// Makes the window, has the hub show it as the models do, and gives it back
// once it is on screen.
using ShowWindow = std::function<std::unique_ptr<QWidget>(const std::shared_ptr<MvpManager>&)>;

template <class Window>
std::unique_ptr<QWidget> ShowOn(const std::shared_ptr<MvpManager>& hub, MvpType id, mvp::any value) {
  auto window = std::make_unique<Window>(hub);
  window->Start();
  hub->_presenter->Emit(id, std::move(value));
  EXPECT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  return window;
}

MicrophoneList ThreeMicrophones() {
  MicrophoneList list;
  for (const wchar_t* id : {L"mic1", L"mic2", L"mic3"}) list._microphones.push_back({id, id});
  return list;
}

struct KindCase {
  const char* kind;
  ShowWindow show;
  QRect screen;
  std::optional<QRect> taskbar;
  QPoint expected;
};

const QRect kRightOfAnother(1920, 200, 1280, 1024);   // ends at x 3200, y 1224
const QRect kLeftAndAbove(-1280, -200, 1280, 1024);  // ends at x 0, y 824

const ShowWindow kTip = [](const std::shared_ptr<MvpManager>& hub) {
  return ShowOn<TavixRecorder>(hub, Model_View_ShowRecorderTipWindow, RecordComplete);
};
const ShowWindow kSaving = [](const std::shared_ptr<MvpManager>& hub) {
  return ShowOn<ProcessMoiveAnimation>(hub, Model_View_ShowAnimation, true);
};
const ShowWindow kChooser = [](const std::shared_ptr<MvpManager>& hub) {
  return ShowOn<MicrophoneSelection>(hub, Model_View_ShowMicrophoneSelection, ThreeMicrophones());
};
const ShowWindow kTimer = [](const std::shared_ptr<MvpManager>& hub) {
  return ShowOn<RecordingTimer>(hub, Model_View_StartRecordingTimer, nullptr);
};

TEST(WindowPlacementTest, EveryKindStandsOnThePrimaryScreenWhereverItLies) {
  const KindCase cases[] = {
      {"tip window", kTip, kRightOfAnother, std::nullopt, QPoint(2600, 884)},
      {"saving animation", kSaving, kRightOfAnother, std::nullopt, QPoint(2600, 884)},
      // Three rows: the visible part is 350 high.
      {"microphone chooser", kChooser, kRightOfAnother, std::nullopt, QPoint(2600, 834)},
      {"recording timer", kTimer, kRightOfAnother, std::nullopt, QPoint(2930, 1138)},
      {"recording timer on a taskbar", kTimer, kRightOfAnother, QRect(1920, 1184, 1280, 40),
       QPoint(2930, 1124)},
      {"tip window", kTip, kLeftAndAbove, std::nullopt, QPoint(-600, 484)},
      {"saving animation", kSaving, kLeftAndAbove, std::nullopt, QPoint(-600, 484)},
      {"microphone chooser", kChooser, kLeftAndAbove, std::nullopt, QPoint(-600, 434)},
      {"recording timer", kTimer, kLeftAndAbove, std::nullopt, QPoint(-270, 738)},
      {"recording timer on a taskbar", kTimer, kLeftAndAbove, QRect(-1280, 784, 1280, 40),
       QPoint(-270, 724)},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    windowtest::UseTestScreen(c.screen);
    platform::ui::SetTaskbarLocatorForTesting([&c] { return c.taskbar; });
    auto hub = std::make_shared<MvpManager>();
    const std::unique_ptr<QWidget> window = c.show(hub);
    EXPECT_EQ(window->pos(), c.expected);
  }
  windowtest::UseTestScreen();
}

}  // namespace
