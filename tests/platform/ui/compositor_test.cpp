// Whether a compositing manager draws the screen: the X11 answer follows a
// real one that starts and stops on a display of the test's own; the
// process's answer can be replaced by tests.
#include <gtest/gtest.h>

#include <optional>

#include "platform/ui/compositor.h"
#include "tests/platform/display/window_manager.h"
#include "tests/platform/display/xvfb_server.h"

namespace {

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

TEST(X11CompositorTest, AnUnreachableDisplayGivesNoAnswer) {
  EXPECT_EQ(platform::ui::X11CompositorRuns(":9999"), std::nullopt);
}

TEST(CompositorTest, TestsReplaceTheAnswer) {
  platform::ui::SetCompositorForTesting([] { return true; });
  EXPECT_TRUE(platform::ui::CompositorRuns());
  platform::ui::SetCompositorForTesting([] { return false; });
  EXPECT_FALSE(platform::ui::CompositorRuns());
  platform::ui::SetCompositorForTesting(nullptr);
}

}  // namespace
