// The top layer: which kept windows are covered and where they are raised
// to, when the stacking shows a locked screen, the simulated stacking, the
// X11 one on a display of the test's own raising a kept window again over a
// window that comes to cover it and withholding it while a locker covers the
// screen, and the desktop's word on the lock over a session bus, never
// waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QCoreApplication>

#include "platform/ui/session_lock.h"
#include "platform/ui/top_layer.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"
#include "tests/support/screen_saver_service.h"
#include "tests/support/session_bus.h"

namespace {

using namespace std::chrono_literals;
using platform::ui::StackedWindow;

struct CoverCase {
  const char* what;
  std::vector<StackedWindow> bottomToTop;
  std::vector<std::uint64_t> covered;
  // What a raised or newly shown one goes just above (0: the bottom).
  std::uint64_t raisedAbove;
};

// Kept: 1 and 2, at (100, 100) 200 x 100 and (600, 100) 200 x 100.
const QRect kFirst(100, 100, 200, 100);
const QRect kSecond(600, 100, 200, 100);
const QRect kFullScreen(0, 0, 1920, 1080);
constexpr bool kUnmanaged = true;

class CoveredWindowsTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoveredWindowsTest, KeptWindowsUnderAShownWindowOfAnotherOwner) {
  EXPECT_EQ(platform::ui::CoveredWindows(GetParam().bottomToTop, {1, 2}), GetParam().covered)
      << GetParam().what;
}

TEST_P(CoveredWindowsTest, RaisedJustAboveTheHighestManagedOrKeptWindowNeverAboveAnUnmanagedOne) {
  EXPECT_EQ(platform::ui::RaiseAbove(GetParam().bottomToTop, {1, 2}), GetParam().raisedAbove)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Stackings, CoveredWindowsTest,
    ::testing::Values(
        CoverCase{"on top", {{9, kFullScreen, true}, {1, kFirst, true}, {2, kSecond, true}}, {}, 2},
        CoverCase{"a full-screen window raised over both",
                  {{1, kFirst, true}, {2, kSecond, true}, {9, kFullScreen, true}},
                  {1, 2},
                  9},
        CoverCase{"over one of them only",
                  {{1, kFirst, true}, {2, kSecond, true}, {9, QRect(650, 150, 10, 10), true}},
                  {2},
                  9},
        CoverCase{"beside them", {{1, kFirst, true}, {9, QRect(300, 100, 300, 100), true}}, {}, 9},
        CoverCase{"a hidden window over them", {{1, kFirst, true}, {9, kFullScreen, false}}, {}, 1},
        CoverCase{"a menu opened over them", {{1, kFirst, true}, {9, kFirst, true, kUnmanaged}}, {}, 1},
        CoverCase{"a hidden kept window", {{1, kFirst, false}, {9, kFullScreen, true}}, {}, 9},
        CoverCase{"kept ones over each other", {{1, kFirst, true}, {2, kFirst, true}}, {}, 2},
        CoverCase{"a window not kept is left where it is",
                  {{7, kFirst, true}, {9, kFullScreen, true}},
                  {},
                  9},
        CoverCase{"a locker over the program that covers them stays over them",
                  {{1, kFirst, true},
                   {2, kSecond, true},
                   {9, kFullScreen, true},
                   {8, kFullScreen, true, kUnmanaged}},
                  {1, 2},
                  9},
        CoverCase{"a notification over the program that covers one stays over it",
                  {{1, kFirst, true},
                   {4, QRect(0, 0, 100, 100), true},
                   {9, kFullScreen, true},
                   {6, kFirst, true, kUnmanaged}},
                  {1},
                  9},
        CoverCase{"a menu under the program that covers them is passed",
                  {{1, kFirst, true}, {6, kFirst, true, kUnmanaged}, {9, kFullScreen, true}},
                  {1},
                  9}));

struct LockCase {
  const char* what;
  std::vector<StackedWindow> bottomToTop;
  bool locked;
};

class LockedByStackingTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedByStackingTest, AWindowNoManagerManagesOverTheWholeScreenIsALock) {
  EXPECT_EQ(platform::ui::LockedByStacking(GetParam().bottomToTop, {1}, kFullScreen),
            GetParam().locked)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Stackings, LockedByStackingTest,
    ::testing::Values(
        LockCase{"a locker over a full-screen program",
                 {{9, kFullScreen, true}, {1, kFirst, true}, {8, kFullScreen, true, kUnmanaged}},
                 true},
        LockCase{"a locker under the kept window",
                 {{8, kFullScreen, true, kUnmanaged}, {1, kFirst, true}},
                 true},
        LockCase{"a locker with a border beyond the screen",
                 {{8, QRect(-1, -1, 1922, 1082), true, kUnmanaged}},
                 true},
        LockCase{"a full-screen program", {{9, kFullScreen, true}, {1, kFirst, true}}, false},
        LockCase{"a menu", {{1, kFirst, true}, {6, kFirst, true, kUnmanaged}}, false},
        LockCase{"a panel-less cover of all but one row",
                 {{8, QRect(0, 0, 1920, 1079), true, kUnmanaged}},
                 false},
        LockCase{"a locker gone from the screen", {{8, kFullScreen, false, kUnmanaged}}, false},
        LockCase{"a kept window over the whole screen", {{1, kFullScreen, true, kUnmanaged}}, false}));

TEST(SimulatedStackingTest, AKeptWindowIsRaisedAgainOverWhatComesToCoverItUntilReleased) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(9, kFullScreen);
  stacking.Show(1, kFirst);
  stacking.Show(5, kSecond);
  stacking.Keep(1);
  EXPECT_EQ(stacking.raises(), 0);
  EXPECT_TRUE(stacking.IsKept(1));

  // The presentation takes the keyboard and its window manager raises it.
  stacking.Raise(9);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{5, 9, 1}));
  EXPECT_EQ(stacking.raises(), 1);
  // A program shown later over it.
  stacking.Show(8, QRect(150, 150, 10, 10));
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{5, 9, 8, 1}));

  stacking.Release(1);
  EXPECT_FALSE(stacking.IsKept(1));
  stacking.Raise(9);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{5, 8, 1, 9}));
  EXPECT_EQ(stacking.raises(), 2);
}

TEST(SimulatedStackingTest, KeepingACoveredWindowRaisesItAtOnce) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(1, kFirst);
  stacking.Show(9, kFullScreen);
  stacking.Keep(1);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 1}));
}

TEST(SimulatedStackingTest, ARaiseLeavesAMenuOverTheProgramAboveTheKeptWindow) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(1, kFirst);
  stacking.Show(9, kFullScreen);
  stacking.Show(6, kFirst, kUnmanaged);
  stacking.Keep(1);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 1, 6}));
  EXPECT_FALSE(stacking.ScreenLocked());
}

TEST(SimulatedStackingTest, WhileALockerCoversTheScreenNothingKeptIsShownUntilItGoes) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(9, kFullScreen);
  stacking.Keep(1);
  stacking.Show(1, kFirst);
  stacking.Show(8, kFullScreen, kUnmanaged);
  EXPECT_TRUE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8}));

  // Shown by the recorder while locked: not on the screen, and put just
  // above the program, under the locker.
  stacking.Keep(2);
  stacking.Show(2, kSecond);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8}));
  // A window hidden by the recorder meanwhile stays hidden after the lock.
  stacking.Keep(3);
  stacking.Show(3, QRect(0, 0, 50, 50));
  stacking.Release(3);

  stacking.Hide(8);
  EXPECT_FALSE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 2, 1}));
}

TEST(SimulatedStackingTest, TheDesktopsWordThatTheScreenIsLockedWithholdsTheKeptWindows) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(9, kFullScreen);
  stacking.Keep(1);
  stacking.Show(1, kFirst);
  stacking.SetDesktopSaysLocked(true);
  EXPECT_TRUE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9}));
  stacking.SetDesktopSaysLocked(false);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 1}));
}

// What the screen shows in the middle of the area.
std::uint32_t Middle(testsupport::XPainter& painter, const QRect& area) {
  const std::vector<std::uint32_t> pixel = painter.ReadScreen(
      testsupport::ScreenArea{area.center().x(), area.center().y(), 1, 1});
  return pixel.empty() ? 0 : pixel[0];
}

// Turns the event loop, where the layer hears the display, until condition.
bool PumpUntil(const std::function<bool()>& condition) {
  return testsupport::WaitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
      },
      20s);
}

TEST(X11TopLayerTest, AKeptWindowIsRaisedOverAWindowThatCoversIt) {
  testsupport::XvfbServer display(1920, 1080);
  ASSERT_TRUE(display.started());
  testsupport::XPainter painter(display.displayName());
  ASSERT_TRUE(painter.connected());
  constexpr std::uint32_t kKept = 0xC02020;
  constexpr std::uint32_t kCovering = 0x2020C0;
  const std::uint64_t kept = painter.CreateWindow(kFirst.x(), kFirst.y(), kFirst.width(),
                                                  kFirst.height(), kKept);
  // A program's full-screen window (no window manager runs here to take it).
  const std::uint64_t covering = painter.CreateWindow(0, 0, 1920, 1080, kCovering, true);
  ASSERT_EQ(Middle(painter, kFirst), kCovering);

  auto layer = platform::ui::ConnectX11TopLayer(display.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter, kFirst) == kKept; }));

  // Raised again over the covering window, as often as it comes back.
  for (int round = 0; round < 3; ++round) {
    painter.Map(covering);
    EXPECT_TRUE(PumpUntil([&] { return Middle(painter, kFirst) == kKept; })) << round;
  }
  // Shown again after a while hidden, it is raised over what was made since.
  painter.Unmap(kept);
  const std::uint64_t later = painter.CreateWindow(0, 0, 1920, 1080, kCovering, true);
  painter.Map(kept, false);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter, kFirst) == kKept; }));
  painter.DestroyWindow(later);
}

TEST(X11TopLayerTest, WhileAWindowNoManagerManagesCoversTheScreenTheKeptWindowsAreOffIt) {
  testsupport::XvfbServer display(1920, 1080);
  ASSERT_TRUE(display.started());
  testsupport::XPainter painter(display.displayName());
  ASSERT_TRUE(painter.connected());
  constexpr std::uint32_t kKept = 0xC02020;
  constexpr std::uint32_t kProgram = 0x2020C0;
  constexpr std::uint32_t kMenu = 0x20C020;
  constexpr std::uint32_t kLocker = 0x3050A0;
  const QRect menuArea(100, 100, 50, 50);
  // A menu opened over a program that came to cover the kept window stays
  // over the kept one when that is raised again.
  const std::uint64_t kept = painter.CreateWindow(kFirst.x(), kFirst.y(), kFirst.width(),
                                                  kFirst.height(), kKept);
  painter.CreateWindow(0, 0, 1920, 1080, kProgram, true);
  painter.CreateWindow(menuArea.x(), menuArea.y(), menuArea.width(), menuArea.height(), kMenu);
  auto layer = platform::ui::ConnectX11TopLayer(display.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter, kFirst) == kKept; }));
  EXPECT_EQ(Middle(painter, menuArea), kMenu);
  EXPECT_FALSE(layer->ScreenLocked());

  const std::uint64_t locker = painter.CreateWindow(0, 0, 1920, 1080, kLocker);
  EXPECT_TRUE(PumpUntil([&] { return layer->ScreenLocked() && !painter.Viewable(kept); }));
  // Shown by its program while locked (made after the locker, so on top of
  // it when shown where it stands): put under the locker, off the screen.
  const std::uint64_t later = painter.CreateWindow(kSecond.x(), kSecond.y(), kSecond.width(),
                                                   kSecond.height(), kKept);
  painter.Unmap(later);
  layer->Keep(later);
  painter.Map(later, false);
  EXPECT_TRUE(PumpUntil([&] { return !painter.Viewable(later); }));
  EXPECT_EQ(Middle(painter, kSecond), kLocker);

  // The lock ends: both are shown again, over the program, under the menu.
  painter.DestroyWindow(locker);
  EXPECT_TRUE(PumpUntil([&] {
    return Middle(painter, kFirst) == kKept && Middle(painter, kSecond) == kKept;
  }));
  EXPECT_FALSE(layer->ScreenLocked());
  EXPECT_EQ(Middle(painter, menuArea), kMenu);
}

TEST(X11TopLayerTest, AnUnreachableDisplayGivesNoLayer) {
  EXPECT_EQ(platform::ui::ConnectX11TopLayer(":" + std::to_string(9999)), nullptr);
}

using testsupport::ScreenSaverService;

class SessionLockWordTest : public ::testing::TestWithParam<ScreenSaverService::Desktop> {};

TEST_P(SessionLockWordTest, TheDesktopsScreenSaverServiceIsFollowedWhileItRuns) {
  const testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  int changes = 0;
  auto word = platform::ui::ListenToSessionLock(QString::fromStdString(bus.address()),
                                                [&] { ++changes; });
  ASSERT_NE(word, nullptr);

  // Asked when it comes, told by its signal, unlocked when it goes.
  auto service = std::make_unique<ScreenSaverService>(bus.address(), GetParam(), true);
  ASSERT_TRUE(service->registered());
  EXPECT_TRUE(PumpUntil([&] { return word->Locked(); }));
  service->SetActive(false);
  EXPECT_TRUE(PumpUntil([&] { return !word->Locked(); }));
  service->SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return word->Locked(); }));
  service.reset();
  EXPECT_TRUE(PumpUntil([&] { return !word->Locked(); }));
  EXPECT_EQ(changes, 4);

  // A service already running is asked at the start.
  ScreenSaverService running(bus.address(), GetParam(), true);
  ASSERT_TRUE(running.registered());
  auto later = platform::ui::ListenToSessionLock(QString::fromStdString(bus.address()), [] {});
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return later->Locked(); }));
}

INSTANTIATE_TEST_SUITE_P(Desktops, SessionLockWordTest,
                         ::testing::Values(ScreenSaverService::Desktop::kFreedesktop,
                                           ScreenSaverService::Desktop::kGnome));

TEST(SessionLockWordTest, ABusThatDoesNotAnswerIsNeverWaitedForAndMeansNotLocked) {
  testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const ScreenSaverService locked(bus.address(), ScreenSaverService::Desktop::kFreedesktop, true);
  ASSERT_TRUE(locked.registered());
  bus.Pause();
  int changes = 0;
  auto word = platform::ui::ListenToSessionLock(QString::fromStdString(bus.address()),
                                                [&] { ++changes; });
  ASSERT_NE(word, nullptr);
  EXPECT_FALSE(word->Locked());
  // One let go while its bus is stopped holds nothing either.
  platform::ui::ListenToSessionLock(QString::fromStdString(bus.address()), [] {}).reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(word->Locked());
  EXPECT_EQ(changes, 0);

  // The bus answers again: the service's word comes.
  bus.Continue();
  EXPECT_TRUE(PumpUntil([&] { return word->Locked(); }));
  EXPECT_EQ(changes, 1);
}

TEST(SessionLockWordTest, WithoutABusThereIsNoWord) {
  EXPECT_EQ(platform::ui::ListenToSessionLock(QString(), [] {}), nullptr);
  const testsupport::SessionWithoutNotifications nowhere(testsupport::WithoutNotifications::NoBus);
  EXPECT_EQ(platform::ui::ListenToSessionLock(QString::fromStdString(nowhere.address()), [] {}),
            nullptr);
}

}  // namespace
