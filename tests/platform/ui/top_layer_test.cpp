// The top layer: which kept windows are covered and where they are raised
// to, when the stacking shows a locked screen, the simulated stacking, the
// X11 one on a display of the test's own raising a kept window again over a
// window that comes to cover it (a frame that no manager manages among
// them) and withholding it while a locker covers the screen and holds the
// input, and the desktop's word on the lock over a session bus, never
// waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include <QCoreApplication>

#include "platform/ui/session_lock.h"
#include "platform/ui/top_layer.h"
#include "tests/platform/display/monitors.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/platform/ui/click_through.h"
#include "tests/platform/ui/self_raising_cover.h"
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
const QRect kThird(100, 600, 200, 100);
const QRect kFullScreen(0, 0, 1920, 1080);
constexpr bool kUnmanaged = true;
// An unmanaged window holding a program's window: the frame fluxbox and
// icewm put around it.
constexpr bool kHoldsClient = true;
constexpr bool kClickThrough = true;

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
                  9},
        CoverCase{"the frame of a full-screen program that no manager manages is the program's",
                  {{1, kFirst, true},
                   {2, kSecond, true},
                   {9, kFullScreen, true, kUnmanaged, kHoldsClient},
                   {5, QRect(0, 1062, 1920, 18), true, kUnmanaged}},
                  {1, 2},
                  9}));

TEST(CoveredWindowsTest, ACoverThatLocksNothingIsPassedOverWhenSaidSo) {
  const std::vector<StackedWindow> stacking{
      {9, kFullScreen, true}, {1, kFirst, true}, {2, kSecond, true}, {8, kFullScreen, true, kUnmanaged}};
  EXPECT_EQ(platform::ui::CoveredWindows(stacking, {1, 2}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(platform::ui::RaiseAbove(stacking, {1, 2}), 2u);
  EXPECT_EQ(platform::ui::CoveredWindows(stacking, {1, 2}, {8}), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(platform::ui::RaiseAbove(stacking, {1, 2}, {8}), 8u);
}

struct LockCase {
  const char* what;
  std::vector<StackedWindow> bottomToTop;
  // Another program holds the keyboard and the pointer.
  bool inputHeld;
  std::vector<std::uint64_t> cover;
  bool locked;
  std::vector<QRect> monitors = {kFullScreen};
};

constexpr bool kHeld = true;
constexpr bool kFree = false;
const QRect kLeftHalf(0, 0, 1920, 1080);
const QRect kRightHalf(1920, 0, 1920, 1080);
const QRect kWideScreen(0, 0, 3840, 1080);
// The programs that show windows no manager manages.
constexpr std::uint64_t kWallpaperProgram = 0x400000;
constexpr std::uint64_t kManagerProgram = 0x600000;
constexpr std::uint64_t kLockerProgram = 0x800000;
constexpr std::uint64_t kKioskProgram = 0xA00000;
// Made by the window manager itself.
constexpr bool kManagers = true;

class LockedByStackingTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedByStackingTest, AWindowNoManagerManagesOverEveryMonitorAboveTheUsersProgramsHoldingTheInputIsALock) {
  const LockCase& lock = GetParam();
  const platform::ui::StackingLock judged =
      platform::ui::LockedByStacking(lock.bottomToTop, {1}, lock.monitors, lock.inputHeld);
  EXPECT_EQ(judged.cover, lock.cover) << lock.what;
  EXPECT_EQ(judged.locked, lock.locked) << lock.what;
}

INSTANTIATE_TEST_SUITE_P(
    Stackings, LockedByStackingTest,
    ::testing::Values(
        LockCase{"i3lock over a full-screen program",
                 {{9, kFullScreen, true}, {1, kFirst, true}, {8, kFullScreen, true, kUnmanaged}},
                 kHeld,
                 {8},
                 true},
        LockCase{"a locker under the kept window",
                 {{8, kFullScreen, true, kUnmanaged}, {1, kFirst, true}},
                 kHeld,
                 {8},
                 true},
        LockCase{"a locker with a border beyond the screen",
                 {{8, QRect(-1, -1, 1922, 1082), true, kUnmanaged}},
                 kHeld,
                 {8},
                 true},
        LockCase{"xsecurelock's cover, one pixel short of each edge (its lock windows are in the "
                 "compositor's overlay window, which no stacking lists)",
                 {{9, kFullScreen, true}, {8, QRect(1, 1, 1918, 1078), true, kUnmanaged}, {1, kFirst, true}},
                 kHeld,
                 {8},
                 true},
        LockCase{"one lock window per monitor",
                 {{9, kFullScreen, true},
                  {8, kLeftHalf, true, kUnmanaged},
                  {7, kRightHalf, true, kUnmanaged},
                  {1, kFirst, true}},
                 kHeld,
                 {7, 8},
                 true,
                 {kLeftHalf, kRightHalf}},
        LockCase{"one lock window per half of a screen whose monitors are not told",
                 {{9, kWideScreen, true}, {8, kLeftHalf, true, kUnmanaged}, {7, kRightHalf, true, kUnmanaged}},
                 kHeld,
                 {7, 8},
                 true,
                 {kWideScreen}},
        LockCase{"a notification over a locker is not part of the lock",
                 {{9, kFullScreen, true}, {8, kFullScreen, true, kUnmanaged}, {6, kFirst, true, kUnmanaged}},
                 kHeld,
                 {8},
                 true},
        LockCase{"a kiosk program's window over everything, holding nothing",
                 {{9, kFullScreen, true}, {8, kFullScreen, true, kUnmanaged}},
                 kFree,
                 {8},
                 false},
        LockCase{"a lock window over one monitor of two",
                 {{9, kFullScreen, true}, {8, kLeftHalf, true, kUnmanaged}},
                 kHeld,
                 {},
                 false,
                 {kLeftHalf, kRightHalf}},
        LockCase{"the frame of fluxbox's kind holding a full-screen program",
                 {{9, kFullScreen, true, kUnmanaged, kHoldsClient}, {1, kFirst, true}},
                 kHeld,
                 {},
                 false},
        LockCase{"a cover at the bottom, under the user's full-screen program",
                 {{8, kFullScreen, true, kUnmanaged}, {9, kFullScreen, true}, {1, kFirst, true}},
                 kHeld,
                 {},
                 false},
        LockCase{"a program's window raised over a locker",
                 {{8, kFullScreen, true, kUnmanaged}, {9, QRect(0, 0, 400, 300), true}},
                 kHeld,
                 {},
                 false},
        LockCase{"a click-through layer over everything",
                 {{9, kFullScreen, true}, {8, kFullScreen, true, kUnmanaged, false, kClickThrough}},
                 kHeld,
                 {},
                 false},
        LockCase{"a full-screen program", {{9, kFullScreen, true}, {1, kFirst, true}}, kHeld, {}, false},
        LockCase{"a menu", {{1, kFirst, true}, {6, kFirst, true, kUnmanaged}}, kHeld, {}, false},
        LockCase{"a cover that leaves the task bar's rows free",
                 {{8, QRect(0, 0, 1920, 1054), true, kUnmanaged}},
                 kHeld,
                 {},
                 false},
        LockCase{"a locker gone from the screen", {{8, kFullScreen, false, kUnmanaged}}, kHeld, {}, false},
        LockCase{"a kept window over the whole screen",
                 {{1, kFullScreen, true, kUnmanaged}},
                 kHeld,
                 {},
                 false},
        LockCase{"a window manager's menu over a cover at the bottom of an empty workspace",
                 {{8, kFullScreen, true, kUnmanaged, false, false, kWallpaperProgram},
                  {1, kFirst, true},
                  {6, QRect(0, 0, 145, 210), true, kUnmanaged, false, false, kManagerProgram}},
                 kHeld,
                 {},
                 false},
        LockCase{"a locker's own prompt over its cover on an empty workspace",
                 {{8, kFullScreen, true, kUnmanaged, false, false, kLockerProgram},
                  {6, QRect(760, 440, 400, 200), true, kUnmanaged, false, false, kLockerProgram}},
                 kHeld,
                 {8},
                 true},
        LockCase{"a window manager's menu over a cover above the user's full-screen program",
                 {{9, kFullScreen, true},
                  {1, kFirst, true},
                  {8, kFullScreen, true, kUnmanaged, false, false, kKioskProgram},
                  {6, QRect(0, 870, 145, 210), true, kUnmanaged, false, false, kManagerProgram, kManagers}},
                 kHeld,
                 {},
                 false},
        LockCase{"a locker over the window manager's panel and menu",
                 {{9, kFullScreen, true},
                  {5, QRect(0, 1054, 1920, 26), true, kUnmanaged, false, false, kManagerProgram, kManagers},
                  {6, QRect(0, 870, 145, 210), true, kUnmanaged, false, false, kManagerProgram, kManagers},
                  {8, kFullScreen, true, kUnmanaged, false, false, kLockerProgram}},
                 kHeld,
                 {8},
                 true},
        LockCase{"two programs' windows, one over each monitor",
                 {{9, kWideScreen, true},
                  {8, kLeftHalf, true, kUnmanaged, false, false, kKioskProgram},
                  {7, kRightHalf, true, kUnmanaged, false, false, kLockerProgram}},
                 kHeld,
                 {},
                 false,
                 {kLeftHalf, kRightHalf}}));

TEST(LockedByStackingTest, AWindowNoManagerManagesOverAWholeMonitorCoversItWhereverItLies) {
  const std::vector<StackedWindow> stacking{
      {8, kLeftHalf, true, kUnmanaged, false, false, kKioskProgram},
      {9, kWideScreen, true},
      {6, QRect(100, 100, 145, 210), true, kUnmanaged},
      {5, kRightHalf, true, kUnmanaged, false, kClickThrough},
      {4, kRightHalf, true, kUnmanaged, kHoldsClient}};
  const platform::ui::StackingLock judged =
      platform::ui::LockedByStacking(stacking, {1}, {kLeftHalf, kRightHalf}, kHeld);
  EXPECT_EQ(judged.monitorCovers, (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(judged.cover, (std::vector<std::uint64_t>{}));
  EXPECT_FALSE(judged.locked);
}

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
  stacking.SetInputHeld(true);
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
  stacking.SetInputHeld(false);
  EXPECT_FALSE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 2, 1}));
}

TEST(SimulatedStackingTest, KeptWindowsGoAboveACoverThatHoldsNothingAndUnderItOnceItHoldsTheInput) {
  platform::ui::SimulatedStacking stacking;
  stacking.Show(9, kFullScreen);
  stacking.Keep(1);
  stacking.Show(1, kFirst);
  // A kiosk program's window over everything.
  stacking.Show(8, kFullScreen, kUnmanaged);
  EXPECT_FALSE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8, 1}));
  // It comes to hold the keyboard and the pointer, as a locker.
  stacking.SetInputHeld(true);
  EXPECT_TRUE(stacking.ScreenLocked());
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8}));
  stacking.SetInputHeld(false);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8, 1}));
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

TEST(SimulatedStackingTest, KeptWindowsGoAboveAWindowOverOneMonitorOfTwoThatLocksNothing) {
  platform::ui::SimulatedStacking stacking({kLeftHalf, kRightHalf});
  stacking.Show(9, kWideScreen);
  stacking.Keep(1);
  stacking.Show(1, kFirst);
  // A video wall over the kept window's monitor.
  stacking.Show(8, kLeftHalf, kUnmanaged, kKioskProgram);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 8, 1}));
  // Another program over the other monitor, holding the keyboard and the
  // pointer: the two are no lock together.
  stacking.Show(7, kRightHalf, kUnmanaged, kLockerProgram);
  stacking.SetInputHeld(true);
  EXPECT_FALSE(stacking.ScreenLocked());
  stacking.Raise(8);
  EXPECT_EQ(stacking.ShownBottomToTop(), (std::vector<std::uint64_t>{9, 7, 8, 1}));
}

TEST(RaiseBudgetTest, AFewRaisesAtOnceThenOneEachPeriod) {
  using namespace std::chrono_literals;
  platform::ui::RaiseBudget budget(4, 500ms);
  const auto start = std::chrono::steady_clock::time_point() + 1000s;
  for (int raise = 0; raise < 4; ++raise) EXPECT_TRUE(budget.Take(start)) << raise;
  EXPECT_FALSE(budget.Take(start));
  EXPECT_EQ(budget.UntilNext(start + 100ms), 400ms);
  EXPECT_FALSE(budget.Take(start + 499ms));
  EXPECT_TRUE(budget.Take(start + 500ms));
  EXPECT_FALSE(budget.Take(start + 999ms));
  EXPECT_FALSE(budget.Rested(start + 2499ms));
  EXPECT_TRUE(budget.Rested(start + 2500ms));
  EXPECT_EQ(budget.UntilNext(start + 2500ms), 0ms);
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

// A display of the test's own, 1920 x 1080, without a window manager.
class X11TopLayerTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kKept = 0xC02020;
  static constexpr std::uint32_t kProgram = 0x2020C0;

  void SetUp() override {
    ASSERT_TRUE(display_.started());
    ASSERT_TRUE(painter_.connected());
  }

  // A window kept by the layer is shown there, in its colour.
  std::uint64_t KeptWindow(const QRect& where) {
    return painter_.CreateWindow(where.x(), where.y(), where.width(), where.height(), kKept);
  }

  testsupport::XvfbServer display_{1920, 1080};
  testsupport::XPainter painter_{display_.displayName()};
};

TEST_F(X11TopLayerTest, AKeptWindowIsRaisedOverAWindowThatCoversIt) {
  constexpr std::uint32_t kCovering = kProgram;
  const std::uint64_t kept = KeptWindow(kFirst);
  // A program's full-screen window (no window manager runs here to take it).
  const std::uint64_t covering = painter_.CreateWindow(0, 0, 1920, 1080, kCovering, true);
  ASSERT_EQ(Middle(painter_, kFirst), kCovering);

  auto layer = platform::ui::ConnectX11TopLayer(display_.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));

  // Raised again over the covering window, as often as it comes back.
  for (int round = 0; round < 3; ++round) {
    painter_.Map(covering);
    EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; })) << round;
  }
  // Shown again after a while hidden, it is raised over what was made since.
  painter_.Unmap(kept);
  const std::uint64_t later = painter_.CreateWindow(0, 0, 1920, 1080, kCovering, true);
  painter_.Map(kept, false);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));
  painter_.DestroyWindow(later);
}

TEST_F(X11TopLayerTest, WhileAWindowNoManagerManagesCoversTheScreenHoldingTheInputTheKeptWindowsAreOffIt) {
  constexpr std::uint32_t kMenu = 0x20C020;
  constexpr std::uint32_t kLocker = 0x3050A0;
  const QRect menuArea(100, 100, 50, 50);
  // A menu opened over a program that came to cover the kept window stays
  // over the kept one when that is raised again.
  const std::uint64_t kept = KeptWindow(kFirst);
  painter_.CreateWindow(0, 0, 1920, 1080, kProgram, true);
  painter_.CreateWindow(menuArea.x(), menuArea.y(), menuArea.width(), menuArea.height(), kMenu);
  auto layer = platform::ui::ConnectX11TopLayer(display_.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));
  EXPECT_EQ(Middle(painter_, menuArea), kMenu);
  EXPECT_FALSE(layer->ScreenLocked());

  const std::uint64_t locker = painter_.CreateWindow(0, 0, 1920, 1080, kLocker);
  ASSERT_TRUE(painter_.HoldInput(locker));
  EXPECT_TRUE(PumpUntil([&] { return layer->ScreenLocked() && !painter_.Viewable(kept); }));
  // Shown by its program while locked (made after the locker, so on top of
  // it when shown where it stands): put under the locker, off the screen.
  const std::uint64_t later = KeptWindow(kSecond);
  painter_.Unmap(later);
  layer->Keep(later);
  painter_.Map(later, false);
  EXPECT_TRUE(PumpUntil([&] { return !painter_.Viewable(later); }));
  EXPECT_EQ(Middle(painter_, kSecond), kLocker);

  // The lock ends: both are shown again, over the program, under the menu.
  painter_.DestroyWindow(locker);
  EXPECT_TRUE(PumpUntil([&] {
    return Middle(painter_, kFirst) == kKept && Middle(painter_, kSecond) == kKept;
  }));
  EXPECT_FALSE(layer->ScreenLocked());
  EXPECT_EQ(Middle(painter_, menuArea), kMenu);
}

TEST_F(X11TopLayerTest, AFrameNoManagerManagesIsTheProgramsAndNeitherAClickThroughLayerNorACoverHoldingNothingIsALock) {
  constexpr std::uint32_t kKiosk = 0x20C020;
  const std::uint64_t kept = KeptWindow(kFirst);
  // The frame fluxbox puts around a full-screen program: no manager manages
  // it, and it holds the program's window, which its manager gave a state.
  const std::uint64_t frame = painter_.CreateWindow(0, 0, 1920, 1080, kProgram);
  const std::uint64_t program = painter_.CreateWindow(0, 0, 1920, 1080, kProgram, true);
  painter_.SetWmState(program, 1);
  painter_.Reparent(program, frame);
  ASSERT_EQ(Middle(painter_, kFirst), kProgram);

  // Even while the input is held (as a manager holds it while the user
  // drags a window), it is no lock, and the kept window goes above it.
  ASSERT_TRUE(painter_.HoldInput(frame));
  auto layer = platform::ui::ConnectX11TopLayer(display_.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  EXPECT_FALSE(layer->ScreenLocked());
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));
  painter_.LetInputGo();

  // A layer over everything that takes no clicks is no lock, even while
  // the input is held (keeping another window makes the layer look at once).
  const std::uint64_t clickThrough = painter_.CreateWindow(0, 0, 1920, 1080, kProgram);
  ASSERT_TRUE(testsupport::TakeNoClicks(display_.displayName(), clickThrough));
  ASSERT_TRUE(painter_.HoldInput(clickThrough));
  const std::uint64_t another = KeptWindow(kSecond);
  layer->Keep(another);
  EXPECT_FALSE(layer->ScreenLocked());
  EXPECT_TRUE(painter_.Viewable(kept));
  layer->Release(another);
  painter_.DestroyWindow(another);
  painter_.LetInputGo();
  painter_.DestroyWindow(clickThrough);

  // A kiosk program's window over everything, holding nothing: the kept
  // window comes above it.
  const std::uint64_t kiosk = painter_.CreateWindow(0, 0, 1920, 1080, kKiosk);
  EXPECT_TRUE(PumpUntil([&] {
    return Middle(painter_, kSecond) == kKiosk && Middle(painter_, kFirst) == kKept;
  }));
  EXPECT_FALSE(layer->ScreenLocked());
  // Once it holds the keyboard and the pointer, it locks the screen.
  ASSERT_TRUE(painter_.HoldInput(kiosk));
  EXPECT_TRUE(PumpUntil([&] { return layer->ScreenLocked() && !painter_.Viewable(kept); }));
  EXPECT_EQ(Middle(painter_, kFirst), kKiosk);
  painter_.LetInputGo();
  EXPECT_TRUE(PumpUntil([&] { return !layer->ScreenLocked() && Middle(painter_, kFirst) == kKept; }));
}

TEST_F(X11TopLayerTest, AWindowOverOneMonitorThatHoldsNothingHasTheKeptWindowAboveItOnceTheMonitorsAreTold) {
  constexpr std::uint32_t kWall = 0x806040;
  const std::uint64_t kept = KeptWindow(kFirst);
  auto layer = platform::ui::ConnectX11TopLayer(display_.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  // A video wall over the left half: on a screen of one monitor it covers
  // no monitor, and the kept window stays under it as under a menu
  // (keeping another window makes the layer look at once and take what the
  // display told meanwhile: nothing is left for it to look at again).
  const std::uint64_t wall = painter_.CreateWindow(0, 0, 960, 1080, kWall);
  const std::uint64_t another = KeptWindow(kSecond);
  layer->Keep(another);
  layer->Release(another);
  ASSERT_EQ(Middle(painter_, kFirst), kWall);

  // Two monitors, each half of the screen: the wall covers the left one.
  ASSERT_TRUE(testsupport::SplitIntoMonitors(display_.displayName(), 2));
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));
  // Holding the keyboard and the pointer, it still locks nothing.
  ASSERT_TRUE(painter_.HoldInput(wall));
  const std::uint64_t later = KeptWindow(kThird);
  layer->Keep(later);
  EXPECT_FALSE(layer->ScreenLocked());
  EXPECT_TRUE(painter_.Viewable(kept));
  painter_.LetInputGo();
}

TEST_F(X11TopLayerTest, AKeptWindowIsRaisedOnlyAFewTimesASecondOverAWindowThatRaisesItselfAndIsOnTopOnceItGoes) {
  constexpr std::uint32_t kCover = 0x806040;
  const std::uint64_t kept = KeptWindow(kFirst);
  auto layer = platform::ui::ConnectX11TopLayer(display_.displayName());
  ASSERT_NE(layer, nullptr);
  layer->Keep(kept);
  auto cover = std::make_unique<testsupport::SelfRaisingCover>(display_.displayName(), 1920, 1080, kCover);
  ASSERT_TRUE(cover->shown());
  // The cover holds nothing: the kept window goes above it, and it answers.
  ASSERT_TRUE(PumpUntil([&] { return cover->restacks() >= 2; }));
  const int before = cover->restacks();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const int restacks = cover->restacks() - before;
  // Two raises a second and the cover's answers.
  EXPECT_LE(restacks, 60);
  cover.reset();
  EXPECT_TRUE(PumpUntil([&] { return Middle(painter_, kFirst) == kKept; }));
  std::cout << "the cover was restacked " << restacks << " times in 10 s\n";
}

TEST(X11TopLayerConnectTest, AnUnreachableDisplayGivesNoLayer) {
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
                                           ScreenSaverService::Desktop::kGnome,
                                           ScreenSaverService::Desktop::kMate,
                                           ScreenSaverService::Desktop::kCinnamon));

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
