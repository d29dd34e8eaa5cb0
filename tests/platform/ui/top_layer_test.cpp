// The top layer: which kept windows are covered, the simulated stacking, and
// the X11 one on a display of the test's own raising a kept window again
// over a window that comes to cover it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include <QCoreApplication>

#include "platform/ui/top_layer.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::ui::StackedWindow;

struct CoverCase {
  const char* what;
  std::vector<StackedWindow> bottomToTop;
  std::vector<std::uint64_t> covered;
};

// Kept: 1 and 2, at (100, 100) 200 x 100 and (600, 100) 200 x 100.
const QRect kFirst(100, 100, 200, 100);
const QRect kSecond(600, 100, 200, 100);
const QRect kFullScreen(0, 0, 1920, 1080);

class CoveredWindowsTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoveredWindowsTest, KeptWindowsUnderAShownWindowOfAnotherOwner) {
  EXPECT_EQ(platform::ui::CoveredWindows(GetParam().bottomToTop, {1, 2}), GetParam().covered)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Stackings, CoveredWindowsTest,
    ::testing::Values(
        CoverCase{"on top", {{9, kFullScreen, true}, {1, kFirst, true}, {2, kSecond, true}}, {}},
        CoverCase{"a full-screen window raised over both",
                  {{1, kFirst, true}, {2, kSecond, true}, {9, kFullScreen, true}},
                  {1, 2}},
        CoverCase{"over one of them only",
                  {{1, kFirst, true}, {2, kSecond, true}, {9, QRect(650, 150, 10, 10), true}},
                  {2}},
        CoverCase{"beside them", {{1, kFirst, true}, {9, QRect(300, 100, 300, 100), true}}, {}},
        CoverCase{"a hidden window over them", {{1, kFirst, true}, {9, kFullScreen, false}}, {}},
        CoverCase{"a menu opened over them", {{1, kFirst, true}, {9, kFirst, true, true}}, {}},
        CoverCase{"a hidden kept window", {{1, kFirst, false}, {9, kFullScreen, true}}, {}},
        CoverCase{"kept ones over each other", {{1, kFirst, true}, {2, kFirst, true}}, {}},
        CoverCase{"a window not kept is left where it is",
                  {{7, kFirst, true}, {9, kFullScreen, true}},
                  {}}));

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

TEST(X11TopLayerTest, AnUnreachableDisplayGivesNoLayer) {
  EXPECT_EQ(platform::ui::ConnectX11TopLayer(":" + std::to_string(9999)), nullptr);
}

}  // namespace
