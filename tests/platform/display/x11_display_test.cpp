/*
 * Checks X11DisplaySystem against a private Xvfb server. Each fixture test gets a fresh 320x240
 * server, an XPainter connection that creates, paints, maps and destroys windows and moves the
 * pointer, and the system under test opened on the same display. The system's answers are then
 * compared with what was drawn. Pixel checks compare captured surfaces with PatternColour, so any
 * misplaced or miscoloured pixel shows. The server-loss case runs in a child process with a server
 * of its own, because it stops the server under live connections.
 */
#include "platform/display/linux_x11_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/display/scale_watcher.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"
#include "tests/support/own_process.h"

namespace {

using namespace std::chrono_literals;
using platform::display::FrameWait;
using platform::display::Rect;
using platform::display::X11DisplaySystem;
using testsupport::PatternColour;
using testsupport::WaitUntil;
using testsupport::XPainter;
using testsupport::XvfbServer;

// The screen size every fixture server uses; the display, monitor and capture sizes checked below
// all follow from it.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Rows are Pitch bytes apart and pixels are 4 bytes wide, so with a pitch of 1280, pixel (2, 1)
// starts at byte 1288. memcpy makes no alignment assumption about Bits().
std::uint32_t PixelAt(const platform::display::Surface& surface, int x, int y) {
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, surface.Bits() + std::size_t(y) * surface.Pitch() + std::size_t(x) * 4, 4);
  return pixel;
}

// Every pixel's colour in the surface's top-left width x height against the
// pattern drawn from (originX, originY); the first mismatch is reported. The
// fourth byte carries nothing here: the capture makes its frames opaque as it
// copies them (the capture tests hold it to that).
::testing::AssertionResult ShowsPattern(const platform::display::Surface& surface, int width,
                                        int height, int originX, int originY, std::uint32_t seed) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t expected = PatternColour(originX + x, originY + y, seed) & 0x00FFFFFFu;
      const std::uint32_t colour = PixelAt(surface, x, y) & 0x00FFFFFFu;
      if (colour != expected) {
        // Reports the raw pixel, fourth byte included, so a stray alpha shows in the message even
        // though it is not compared.
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex
                                             << PixelAt(surface, x, y) << ", expected colour "
                                             << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// server_ is built with the fixture object, before SetUp, so SetUp only checks that it started and
// then connects both clients to it.
class X11Display : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb did not start";
    painter_ = std::make_unique<XPainter>(server_.displayName());
    ASSERT_TRUE(painter_->connected());
    // The system under test has a connection of its own, separate from the painter's; what one
    // draws the other sees only through the server.
    system_ = std::make_unique<X11DisplaySystem>(server_.displayName());
    ASSERT_TRUE(system_->IsOpen());
  }
  void TearDown() override {
    // Clients go before the server.
    system_.reset();
    painter_.reset();
  }

  XvfbServer server_{kWidth, kHeight};
  std::unique_ptr<XPainter> painter_;
  std::unique_ptr<X11DisplaySystem> system_;
};

TEST_F(X11Display, ReportsTheScreenAsItsPrimaryDisplay) {
  const std::wstring primary = system_->PrimaryDisplayName();
  ASSERT_FALSE(primary.empty());
  const auto mode = system_->CurrentSettings(L"");
  ASSERT_TRUE(mode.has_value());
  // Rect is left, top, right, bottom: the whole 320x240 screen from the origin.
  EXPECT_EQ(mode->rect, (Rect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(mode->orientation, 0);
  EXPECT_EQ(system_->CurrentSettings(primary)->rect, mode->rect);
  // An unknown output name gives no settings rather than the primary's.
  EXPECT_FALSE(system_->CurrentSettings(L"no such output").has_value());
  ASSERT_EQ(system_->Monitors().size(), 1u);
  const auto config = system_->QueryDisplayConfig();
  ASSERT_EQ(config.paths.size(), 1u);
  EXPECT_NE(config.paths[0].targetId, 0u);
  EXPECT_EQ(config.sourceModes.at(config.paths[0].sourceModeIndex), mode->rect);
  EXPECT_EQ(system_->GetWindowRect(system_->DesktopWindow()), mode->rect);
}

TEST_F(X11Display, FollowsWindowsThroughMappingAndDestruction) {
  // CreateWindow maps, raises and syncs before returning, so the checks below see the window at
  // once.
  const auto window = painter_->CreateWindow(30, 20, 100, 80);
  EXPECT_TRUE(system_->IsWindow(window));
  EXPECT_TRUE(system_->IsWindowVisible(window));
  EXPECT_FALSE(system_->IsIconic(window));
  // Right and bottom are exclusive edges: x 30 plus width 100 gives 130, and y 20 plus height 80
  // gives 100.
  EXPECT_EQ(system_->GetWindowRect(window), (Rect{30, 20, 130, 100}));
  // With no window manager running, IsIconic follows the WM_STATE property alone: 3 reads as
  // iconic and 1 as normal.
  painter_->SetWmState(window, 3);
  EXPECT_TRUE(system_->IsIconic(window));
  painter_->SetWmState(window, 1);
  EXPECT_FALSE(system_->IsIconic(window));
  // Unmapped but not destroyed: still a window, no longer visible.
  painter_->Unmap(window);
  EXPECT_TRUE(system_->IsWindow(window));
  EXPECT_FALSE(system_->IsWindowVisible(window));
  painter_->DestroyWindow(window);
  EXPECT_FALSE(system_->IsWindow(window));
  EXPECT_FALSE(system_->GetWindowRect(window).has_value());
  // A destroyed window yields no rectangle and no image object, rather than an error.
  EXPECT_EQ(system_->OpenWindowImage(window), nullptr);
}

TEST_F(X11Display, GivesTheCursorImageAtThePointer) {
  painter_->MovePointer(111, 77);
  const auto cursor = system_->GetCursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->x, 111);
  EXPECT_EQ(cursor->y, 77);
  ASSERT_GT(cursor->maskWidth, 0);
  EXPECT_EQ(cursor->colourPixels.size(), std::size_t(cursor->maskWidth) * cursor->maskHeight);
  // Mask rows are padded to an even number of bytes.
  EXPECT_EQ(cursor->maskBytesPerRow % 2, 0);
  // Transparent pixels are exactly those whose AND bit is set.
  for (int r = 0; r < cursor->maskHeight; ++r) {
    for (int c = 0; c < cursor->maskWidth; ++c) {
      // The AND bit for column c is in byte c/8 of its row, highest bit first, so c = 10 reads
      // byte 1 with mask 0x20.
      const bool andBit = cursor->maskBits[std::size_t(r) * cursor->maskBytesPerRow + c / 8] & (0x80 >> (c % 8));
      EXPECT_EQ(andBit, (cursor->colourPixels[std::size_t(r) * cursor->maskWidth + c] >> 24) == 0);
    }
  }
}

TEST_F(X11Display, DuplicationCopiesExactPixelsAndWaitsForDamage) {
  // A window over the whole screen painted with seed 1, so every captured pixel is known.
  const auto cover = painter_->CreateWindow(0, 0, kWidth, kHeight);
  painter_->Paint(cover, kWidth, kHeight, 1);
  auto duplication = system_->DuplicateOutput(system_->PrimaryDisplayName());
  ASSERT_NE(duplication, nullptr);
  EXPECT_EQ(system_->DuplicateOutput(L"no such output"), nullptr);
  EXPECT_EQ(duplication->FrameWidth(), kWidth);
  EXPECT_EQ(duplication->FrameHeight(), kHeight);
  auto staging = duplication->CreateStaging(kWidth, kHeight);
  ASSERT_NE(staging, nullptr);

  // The first wait reports a frame because nothing has been captured yet; CopyFrame then fills the
  // staging surface.
  ASSERT_EQ(duplication->AcquireNextFrame(20ms), FrameWait::kNewFrame);
  ASSERT_TRUE(duplication->CopyFrame(*staging));
  EXPECT_TRUE(ShowsPattern(*staging, kWidth, kHeight, 0, 0, 1));
  // Nothing drawn since: the wait ends without a frame (the server may still
  // report the last drawing once).
  EXPECT_TRUE(WaitUntil([&] { return duplication->AcquireNextFrame(20ms) == FrameWait::kTimeout; }, 5s));

  // New drawing must end a wait with a new frame, and the copy must show seed 2 everywhere.
  painter_->Paint(cover, kWidth, kHeight, 2);
  EXPECT_TRUE(WaitUntil([&] { return duplication->AcquireNextFrame(20ms) == FrameWait::kNewFrame; }, 5s));
  ASSERT_TRUE(duplication->CopyFrame(*staging));
  EXPECT_TRUE(ShowsPattern(*staging, kWidth, kHeight, 0, 0, 2));
}

TEST_F(X11Display, FrontBufferAndWindowImageCopyExactPixels) {
  const auto cover = painter_->CreateWindow(0, 0, kWidth, kHeight);
  painter_->Paint(cover, kWidth, kHeight, 3);
  auto front = system_->OpenFrontBuffer(0);
  ASSERT_NE(front, nullptr);
  // The server has only one screen, so front buffer index 1 has none.
  EXPECT_EQ(system_->OpenFrontBuffer(1), nullptr);
  auto surface = front->CreateSurface(kWidth, kHeight);
  ASSERT_TRUE(front->GetFrontBufferData(*surface));
  EXPECT_TRUE(ShowsPattern(*surface, kWidth, kHeight, 0, 0, 3));

  // A 64x48 window at (40, 30) over the cover, painted with seed 4; its image is read from the
  // window itself, not from the screen.
  const auto window = painter_->CreateWindow(40, 30, 64, 48);
  painter_->Paint(window, 64, 48, 4);
  auto image = system_->OpenWindowImage(window);
  ASSERT_NE(image, nullptr);
  auto bitmap = image->CreateCompatibleBitmap(64, 48);
  ASSERT_TRUE(image->BitBlt(*bitmap, 0, 0, 64, 48));
  EXPECT_TRUE(ShowsPattern(*bitmap, 64, 48, 0, 0, 4));
  // Part of the window, from inside it.
  ASSERT_TRUE(image->BitBlt(*bitmap, 10, 5, 20, 15));
  // Source (10, 5) lands at the bitmap's top-left, so its first 20x15 pixels must match the
  // pattern from (10, 5).
  EXPECT_TRUE(ShowsPattern(*bitmap, 20, 15, 10, 5, 4));
  // An unmapped window has no image: a failure, not a crash.
  painter_->Unmap(window);
  EXPECT_FALSE(image->BitBlt(*bitmap, 0, 0, 64, 48));
}

TEST_F(X11Display, ScaleWatcherReportsTheResourceDpiAndItsChanges) {
  // Sets Xft.dpi in the root's RESOURCE_MANAGER property before the watcher starts, so its first
  // report is 120.
  painter_->SetResourceDpi(120);
  // ScaleWatcher takes a shared_ptr, so the fixture's system moves into one; TearDown then resets
  // an empty pointer.
  std::shared_ptr<X11DisplaySystem> shared(system_.release());
  std::atomic<unsigned int> reported{0};
  {
    platform::display::ScaleWatcher watcher(shared);
    watcher.SetCallBack([&](unsigned int dpi) { reported = dpi; });
    EXPECT_TRUE(WaitUntil([&] { return reported == 120u; }, 5s));
    // Waits for the watcher's link before changing the value, so 144 is seen as a change and not
    // as the starting value.
    EXPECT_TRUE(WaitUntil([&] { return watcher.AccessLink(); }, 5s));
    painter_->SetResourceDpi(144);
    EXPECT_TRUE(WaitUntil([&] { return reported == 144u; }, 5s));
  }
  // With the watcher gone, the system keeps the last reported value as its DPI.
  EXPECT_EQ(shared->SystemDpi(), 144.0);
}

// The end of the desktop session: the server goes while a duplication waits
// and the scaling link watches. Xlib would end the process; here every
// connection fails on, and the loss is told once. Once a process: the case
// runs in a process of its own, with a server of its own.
TEST(X11DisplayLoss, AServerThatGoesAwayIsToldOnceAndEndsNothing) {
  testsupport::InOwnProcess([] {
    XvfbServer server{kWidth, kHeight};
    ASSERT_TRUE(server.started()) << "Xvfb did not start";
    auto painter = std::make_unique<XPainter>(server.displayName());
    ASSERT_TRUE(painter->connected());
    auto shared = std::make_shared<X11DisplaySystem>(server.displayName());
    ASSERT_TRUE(shared->IsOpen());

    std::atomic<int> told{0};
    // The handler counts each report of the lost connection. It holds told by reference, so it is
    // cleared before this lambda returns.
    platform::display::SetConnectionLostHandler([&] { ++told; });
    auto duplication = shared->DuplicateOutput(shared->PrimaryDisplayName());
    ASSERT_NE(duplication, nullptr);
    // A frame is taken first so the duplication is in use when the server goes.
    ASSERT_EQ(duplication->AcquireNextFrame(100ms), FrameWait::kNewFrame);
    auto staging = duplication->CreateStaging(kWidth, kHeight);
    ASSERT_NE(staging, nullptr);
    std::atomic<unsigned int> reported{0};
    auto watcher = std::make_unique<platform::display::ScaleWatcher>(shared);
    watcher->SetCallBack([&](unsigned int dpi) { reported = dpi; });
    ASSERT_TRUE(WaitUntil([&] { return watcher->AccessLink(); }, 5s));
    // The painter's connection closes while the server still runs, so only the system's
    // connections face the loss.
    painter.reset();

    // Sends SIGTERM to Xvfb, then SIGKILL if it is still there after 5 s.
    server.Stop();

    // The waiting duplication reports kLost, and copying, cursor and window queries then fail
    // instead of ending the process.
    EXPECT_EQ(duplication->AcquireNextFrame(5s), FrameWait::kLost);
    EXPECT_FALSE(duplication->CopyFrame(*staging));
    EXPECT_FALSE(shared->GetCursor().has_value());
    EXPECT_FALSE(shared->IsWindow(shared->DesktopWindow()));
    EXPECT_TRUE(WaitUntil([&] { return told > 0; }, 5s));
    staging.reset();
    duplication.reset();
    watcher.reset();
    shared.reset();
    // Releasing every object after the loss adds no second report.
    EXPECT_EQ(told, 1);
    platform::display::SetConnectionLostHandler(nullptr);
  });
}

}  // namespace
