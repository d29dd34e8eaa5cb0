/*
 * Checks that a ViewManager built on a shared MvpManager hub and started creates four named
 * top-level Qt windows, sends one filter-window request through the hub and shows a tray icon. It
 * then sends each view a message and runs the event loop until all four windows are visible and
 * the icon has received a message. The tray icon factory is replaced first so the test can see the
 * icon ViewManager makes, and cleared again at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QWidget>

#include "app/ViewManager.h"
#include "platform/ui/tray_icon.h"
#include "tests/TavixRecorder/windows/window_test_support.h"

namespace {

using windowtest::HubRecorder;
using windowtest::PumpUntil;

TEST(ViewManagerTest, BuildsAndStartsTheFiveViewsOnTheHub) {
  windowtest::UseTestScreen();
  platform::ui::RecordingTrayIcon* icon = nullptr;
  // The factory hands ownership to ViewManager but keeps a raw pointer, so the test can read the
  // recording icon afterwards.
  platform::ui::SetTrayIconFactoryForTesting([&icon] {
    auto made = std::make_unique<platform::ui::RecordingTrayIcon>();
    icon = made.get();
    return made;
  });
  auto hub = std::make_shared<MvpManager>();
  // Built before ViewManager so it is already listening when Start sends its filter-window
  // message, which must arrive exactly once.
  auto filterWindows = std::make_unique<HubRecorder>(*hub, std::vector<int>{View_Model_SetFilterWindow});
  auto views = std::make_unique<ViewManager>(hub);
  views->Start();

  std::set<std::string> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    windows.insert(widget->objectName().toStdString());
  }
  for (const char* name : {"TavixRecorderClass", "ProcessMoiveAnimation", "MicrophoneSelection",
                           "RecordingTimer"}) {
    EXPECT_EQ(windows.count(name), 1u) << name;
  }
  EXPECT_EQ(filterWindows->Of(View_Model_SetFilterWindow).size(), 1u);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->visible());

  // Every view answers its messages.
  hub->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow, RecordComplete);
  hub->_presenter->AsyncEmit(Model_View_ShowAnimation, true);
  hub->_presenter->AsyncEmit(Model_View_StartRecordingTimer, nullptr);
  hub->_presenter->AsyncEmit(Model_View_ShowTrayIconMsg, QStringLiteral("text"));
  MicrophoneList two;
  two._microphones = {{L"a", L"A"}, {L"b", L"B"}};
  hub->_presenter->AsyncEmit(Model_View_ShowMicrophoneSelection, two);
  // AsyncEmit only queues the messages, so the event loop has to run before any window can become
  // visible.
  EXPECT_TRUE(PumpUntil([&] {
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) visible += widget->isVisible() ? 1 : 0;
    return visible == 4 && !icon->messages().empty();
  }));

  // The views go first, while the hub they were built on still exists; the testing factory is
  // cleared last.
  views.reset();
  hub.reset();
  filterWindows.reset();
  platform::ui::SetTrayIconFactoryForTesting(nullptr);
}

}  // namespace
