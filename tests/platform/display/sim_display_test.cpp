/*
 * Tests the simulated display system and two helpers: NearestMonitor, which picks a monitor for a
 * rectangle, and UnrotateImage, which turns a rotated desktop image back into panel order. The
 * simulation's pixels come from SimDisplay::PatternPixel of position and frame number, so copied
 * surfaces are checked pixel by pixel against that pattern. Most tests turn off auto-advance so
 * that frame numbers stay under their control. Test hooks lose the device, fail blits or surface
 * creation, and report DPI changes to a ScaleWatcher. A last test shows how the environment and
 * InstallSystem choose the process-wide system.
 */
#include "platform/display/sim_display.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/display/scale_watcher.h"

namespace {

using namespace std::chrono_literals;
using platform::display::DisplayConfig;
using platform::display::FrameWait;
using platform::display::NearestMonitor;
using platform::display::Rect;
using platform::display::SimDisplay;
using platform::display::UnrotateImage;

std::uint32_t PixelAt(const platform::display::Surface& surface, int x, int y) {
  std::uint32_t pixel = 0;
  // Row y starts at y * Pitch bytes and each pixel takes four. memcpy reads the pixel without
  // needing alignment.
  std::memcpy(&pixel, surface.Bits() + std::size_t(y) * surface.Pitch() + std::size_t(x) * 4, 4);
  return pixel;
}

// A desktop pixel as the simulation's surfaces hold it: its colour, the
// fourth byte 0 as a screen of depth 24 leaves it.
std::uint32_t OnSurface(int x, int y, std::uint32_t frame) {
  return SimDisplay::PatternPixel(x, y, frame) & 0x00FFFFFFu;
}

TEST(NearestMonitor, PrefersTheLargestOverlapThenTheShortestDistance) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {0, 1080, 1280, 2104}};
  struct Case {
    Rect rect;
    std::size_t expected;
  };
  // Overlap decides first. {1900,0,2000,100} covers 20 columns of the first monitor and 80 of the
  // second, so the answer is 1; {1800,0,1960,100} covers 120 and 40, so it is 0. Without any
  // overlap, distance decides.
  const Case cases[] = {
      {{10, 10, 20, 20}, 0},          // inside the first
      {{1900, 0, 2000, 100}, 1},      // more of it on the second
      {{1800, 0, 1960, 100}, 0},      // more of it on the first
      {{5000, 0, 5100, 100}, 1},      // off to the right: nearest is the second
      {{-500, 1500, -400, 1600}, 2},  // off to the left below: the third
      {{0, 0, 0, 0}, 0},              // empty: touches the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestMonitor(monitors, c.rect), c.expected)
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
  }
  // An empty list still returns index 0.
  EXPECT_EQ(NearestMonitor({}, Rect{0, 0, 10, 10}), 0u);
}

TEST(UnrotateImage, TurnsTheDesktopBackIntoThePanel) {
  // Desktop 3 x 2 with pixels numbered row by row.
  const std::uint32_t desktop[6] = {0, 1, 2, 3, 4, 5};
  struct Case {
    int rotation;
    int panelWidth;
    std::vector<std::uint32_t> panel;
  };
  // Rotations 1 and 3 swap the sides, so the panel is 2 wide. For rotation 1, the first panel row
  // {2, 5} is the desktop's last column read from top to bottom.
  const Case cases[] = {
      {0, 3, {0, 1, 2, 3, 4, 5}},
      {1, 2, {2, 5, 1, 4, 0, 3}},
      {2, 3, {5, 4, 3, 2, 1, 0}},
      {3, 2, {3, 0, 4, 1, 5, 2}},
  };
  for (const Case& c : cases) {
    // Filled with a marker, so any pixel left unwritten fails the comparison.
    std::vector<std::uint32_t> panel(6, 0xDEADBEEF);
    // The desktop pitch is 12 bytes: three pixels of four.
    UnrotateImage(reinterpret_cast<const std::uint8_t*>(desktop), 3, 2, 12, c.rotation,
                  reinterpret_cast<std::uint8_t*>(panel.data()), c.panelWidth * 4);
    EXPECT_EQ(panel, c.panel) << "rotation " << c.rotation;
  }
}

TEST(SimDisplay, DerivesGeometryPathsAndMonitorsFromItsDisplays) {
  SimDisplay sim;
  // Each entry holds a name, a rectangle, an orientation, a target id and a primary flag, as the
  // checks below read them.
  sim.SetMonitors({{L"\\\\.\\DISPLAY2", {1920, 0, 3200, 1024}, 1, 7, false},
                   {L"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, 0, 3, true}});
  EXPECT_EQ(sim.PrimaryDisplayName(), L"\\\\.\\DISPLAY1");
  // An empty name selects the primary display.
  ASSERT_TRUE(sim.CurrentSettings(L"").has_value());
  EXPECT_EQ(sim.CurrentSettings(L"")->rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(sim.CurrentSettings(L"\\\\.\\DISPLAY2")->orientation, 1);
  EXPECT_FALSE(sim.CurrentSettings(L"\\\\.\\DISPLAY9").has_value());
  const DisplayConfig config = sim.QueryDisplayConfig();
  ASSERT_EQ(config.paths.size(), 2u);
  // Paths keep the given order, so the first is DISPLAY2 with target 7. Monitors, by contrast,
  // puts the primary first.
  EXPECT_EQ(config.paths[0].targetId, 7u);
  EXPECT_EQ(config.sourceModes[config.paths[0].sourceModeIndex], (Rect{1920, 0, 3200, 1024}));
  const auto monitors = sim.Monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0], (Rect{0, 0, 1920, 1080}));  // the primary first
}

TEST(SimDisplay, DuplicationTimesOutWithoutANewFrameAndReportsALostDevice) {
  SimDisplay sim;
  sim.SetAutoAdvance(false);
  // Unlike CurrentSettings, an empty name opens no duplication, and neither does an unknown
  // display.
  EXPECT_EQ(sim.DuplicateOutput(L""), nullptr);
  EXPECT_EQ(sim.DuplicateOutput(L"\\\\.\\DISPLAY7"), nullptr);
  auto duplication = sim.DuplicateOutput(L"\\\\.\\DISPLAY1");
  ASSERT_NE(duplication, nullptr);
  auto staging = duplication->CreateStaging(duplication->FrameWidth(), duplication->FrameHeight());
  ASSERT_NE(staging, nullptr);

  // The first acquire delivers the current frame, 0. Auto-advance is off, so the next acquire has
  // to wait.
  EXPECT_EQ(duplication->AcquireNextFrame(20ms), FrameWait::kNewFrame);
  // A wait without a new frame lasts its time-out, as a desktop that does
  // not change makes a real one wait; a new frame ends it.
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(duplication->AcquireNextFrame(20ms), FrameWait::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 20ms);
  // Another thread advances while this one waits with a 60 s time-out, which the new frame ends
  // early.
  std::thread advance([&sim] { sim.AdvanceFrame(); });
  EXPECT_EQ(duplication->AcquireNextFrame(60s), FrameWait::kNewFrame);
  advance.join();
  ASSERT_TRUE(duplication->CopyFrame(*staging));
  for (const auto& [x, y] : {std::pair{0, 0}, {1919, 0}, {700, 500}, {1919, 1079}}) {
    // One advance has happened, so the copy must hold frame 1 at the corners and inside.
    EXPECT_EQ(PixelAt(*staging, x, y), OnSurface(x, y, 1));
  }

  sim.LoseDevice();
  // After LoseDevice the duplication reports kLost and its copies fail. With the device
  // unavailable, no new duplication opens.
  EXPECT_EQ(duplication->AcquireNextFrame(20ms), FrameWait::kLost);
  EXPECT_FALSE(duplication->CopyFrame(*staging));
  sim.SetDeviceAvailable(false);
  EXPECT_EQ(sim.DuplicateOutput(L"\\\\.\\DISPLAY1"), nullptr);
}

TEST(SimDisplay, ARotatedDuplicationDeliversThePanelImage) {
  SimDisplay sim;
  sim.SetAutoAdvance(false);
  // A landscape panel turned by 90 degrees shows a portrait desktop.
  sim.SetMonitorRect(L"\\\\.\\DISPLAY1", Rect{0, 0, 600, 800});
  sim.SetOrientation(L"\\\\.\\DISPLAY1", 1);
  auto duplication = sim.DuplicateOutput(L"\\\\.\\DISPLAY1");
  ASSERT_NE(duplication, nullptr);
  // The frame has the panel's sides: the 600 x 800 desktop's height becomes its width.
  EXPECT_EQ(duplication->FrameWidth(), 800);
  EXPECT_EQ(duplication->FrameHeight(), 600);
  auto staging = duplication->CreateStaging(800, 600);
  ASSERT_EQ(duplication->AcquireNextFrame(20ms), FrameWait::kNewFrame);
  ASSERT_TRUE(duplication->CopyFrame(*staging));
  // For example, panel row 10, column 700 shows desktop x 589, y 700. Auto-advance is off, so the
  // frame is 0.
  for (const auto& [row, column] : {std::pair{0, 0}, {599, 799}, {10, 700}, {300, 1}}) {
    // Panel (row, column) shows desktop (599 - row, column).
    EXPECT_EQ(PixelAt(*staging, column, row), OnSurface(599 - row, column, 0));
  }
}

TEST(SimDisplay, WindowImagesComeFromTheWindowsPlaceAndBlitsFailOnDemand) {
  SimDisplay sim;
  sim.SetAutoAdvance(false);
  // A 64 x 48 window at (100, 50), so bitmap pixel (0, 0) is desktop (100, 50) and (63, 47) is
  // (163, 97).
  const auto window = sim.AddWindow(Rect{100, 50, 164, 98});
  auto image = sim.OpenWindowImage(window);
  ASSERT_NE(image, nullptr);
  auto bitmap = image->CreateCompatibleBitmap(64, 48);
  ASSERT_TRUE(image->BitBlt(*bitmap, 0, 0, 64, 48));
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), OnSurface(100, 50, 0));
  EXPECT_EQ(PixelAt(*bitmap, 63, 47), OnSurface(163, 97, 0));

  // Exactly one blit fails; the next one succeeds.
  sim.FailNextBlits(1);
  EXPECT_FALSE(image->BitBlt(*bitmap, 0, 0, 64, 48));
  EXPECT_TRUE(image->BitBlt(*bitmap, 0, 0, 64, 48));
  EXPECT_FALSE(image->BitBlt(*bitmap, 0, 0, 65, 48));  // larger than the bitmap

  // An image already open on a destroyed window fails its blits, and the window cannot be opened
  // again.
  sim.DestroyWindow(window);
  EXPECT_FALSE(image->BitBlt(*bitmap, 0, 0, 64, 48));
  EXPECT_EQ(sim.OpenWindowImage(window), nullptr);
  sim.FailSurfaceCreation(true);
  // Surface creation fails even for the desktop window's image.
  EXPECT_EQ(sim.OpenWindowImage(sim.DesktopWindow())->CreateCompatibleBitmap(8, 8), nullptr);
}

TEST(SimDisplay, WindowStatesFollowTheTest) {
  SimDisplay sim;
  // The two flags are visible and iconic, as the checks below show.
  const auto window = sim.AddWindow(Rect{1, 2, 3, 4}, true, false);
  EXPECT_TRUE(sim.IsWindow(window));
  EXPECT_TRUE(sim.IsWindowVisible(window));
  EXPECT_FALSE(sim.IsIconic(window));
  sim.SetWindowIconic(window, true);
  sim.SetWindowVisible(window, false);
  EXPECT_TRUE(sim.IsIconic(window));
  EXPECT_FALSE(sim.IsWindowVisible(window));
  sim.DestroyWindow(window);
  EXPECT_FALSE(sim.IsWindow(window));
  EXPECT_FALSE(sim.GetWindowRect(window).has_value());
  // The desktop window covers the default 1920 x 1080 display.
  EXPECT_EQ(sim.GetWindowRect(sim.DesktopWindow()), (Rect{0, 0, 1920, 1080}));
}

TEST(ScaleWatcher, DeliversReportsUntilItIsDestroyed) {
  // Shared, because ScaleWatcher takes the simulation as a shared pointer.
  auto sim = std::make_shared<SimDisplay>();
  std::atomic<unsigned int> last{0};
  std::atomic<int> calls{0};
  {
    platform::display::ScaleWatcher watcher(sim);
    sim->ReportDpi(120);  // before the callback: kept for it
    watcher.SetCallBack([&](unsigned int dpi) {
      last = dpi;
      ++calls;
    });
    // Setting the callback delivers the kept 120 at once.
    EXPECT_EQ(last, 120u);
    sim->ReportDpi(144);
    EXPECT_EQ(last, 144u);
    EXPECT_TRUE(watcher.AccessLink());
    // AccessLink follows SetLinkConnected.
    sim->SetLinkConnected(false);
    EXPECT_FALSE(watcher.AccessLink());
  }
  // Once the watcher's scope has ended, a report reaches no callback, so the count and the last
  // value stay the same.
  const int before = calls;
  sim->ReportDpi(192);
  EXPECT_EQ(calls, before);
  EXPECT_EQ(last, 144u);
}

TEST(CurrentSystem, TheEnvironmentSelectsTheSimulationAndTestsMayInstallTheirOwn) {
  // With no system installed, the environment variable selects the simulation. The test clears
  // both at the end so that other tests start from the default.
  setenv("TAVIX_PLATFORM", "sim", 1);
  platform::display::InstallSystem(nullptr);
  EXPECT_NE(dynamic_cast<SimDisplay*>(platform::display::CurrentSystem().get()), nullptr);
  auto mine = std::make_shared<SimDisplay>();
  platform::display::InstallSystem(mine);
  EXPECT_EQ(platform::display::CurrentSystem(), mine);
  platform::display::InstallSystem(nullptr);
  unsetenv("TAVIX_PLATFORM");
}

}  // namespace
