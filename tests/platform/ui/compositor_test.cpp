// Whether a compositing manager draws the screen: the X11 answer follows a
// real one that starts and stops on a display of the test's own, and a
// watch is told each time; the process's answer can be replaced by tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoreApplication>

#include "platform/ui/compositor.h"
#include "tests/platform/display/window_manager.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

TEST(X11CompositorTest, FollowsACompositingManagerThatStartsAndStops) {
  testsupport::XvfbServer display(640, 480);
  ASSERT_TRUE(display.started());
  EXPECT_EQ(platform::ui::X11CompositorRuns(display.displayName()), std::optional<bool>(false));
  if (!testsupport::CompositingManager::Installed()) GTEST_SKIP() << "picom is not installed";

  testsupport::CompositingManager compositor(display.displayName());
  ASSERT_TRUE(compositor.running());
  EXPECT_EQ(platform::ui::X11CompositorRuns(display.displayName()), std::optional<bool>(true));
  ASSERT_TRUE(compositor.Stop());
  EXPECT_EQ(platform::ui::X11CompositorRuns(display.displayName()), std::optional<bool>(false));
}

TEST(X11CompositorTest, AWatchIsToldEachTimeACompositingManagerStartsOrStops) {
  testsupport::XvfbServer display(640, 480);
  ASSERT_TRUE(display.started());
  if (!testsupport::CompositingManager::Installed()) GTEST_SKIP() << "picom is not installed";
  int changes = 0;
  auto watch = platform::ui::WatchX11Compositor(display.displayName(), [&] { ++changes; });
  ASSERT_NE(watch, nullptr);
  // The watch is told through the event loop of the thread that made it.
  const auto toldOnceMore = [&](int before) {
    return testsupport::WaitUntil(
        [&] {
          QCoreApplication::processEvents();
          return changes > before;
        },
        30s);
  };

  for (int round = 0; round < 2; ++round) {
    auto compositor = std::make_unique<testsupport::CompositingManager>(display.displayName());
    ASSERT_TRUE(compositor->running());
    EXPECT_TRUE(toldOnceMore(changes)) << "start " << round;
    const int started = changes;
    ASSERT_TRUE(compositor->Stop());
    EXPECT_TRUE(toldOnceMore(started)) << "stop " << round;
  }
}

TEST(X11CompositorTest, AnUnreachableDisplayGivesNoAnswerAndNoWatch) {
  EXPECT_EQ(platform::ui::X11CompositorRuns(":9999"), std::nullopt);
  EXPECT_EQ(platform::ui::WatchX11Compositor(":9999", [] {}), nullptr);
}

TEST(CompositorTest, TestsReplaceTheAnswer) {
  platform::ui::SetCompositorForTesting([] { return true; });
  EXPECT_TRUE(platform::ui::CompositorRuns());
  platform::ui::SetCompositorForTesting([] { return false; });
  EXPECT_FALSE(platform::ui::CompositorRuns());
  platform::ui::SetCompositorForTesting(nullptr);
}

}  // namespace
