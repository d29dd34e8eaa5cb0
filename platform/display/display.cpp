/*
 * Picks and holds the process's display system, and supplies pure geometry helpers for it:
 * choosing the monitor for a rectangle and turning a rotated display's image back to the panel's
 * orientation. CurrentSystem makes the default lazily under gSystemMutex, and InstallSystem
 * replaces it under the same lock. Callers share the returned pointer, so a system that is
 * replaced stays alive until its last holder drops it.
 */
#include "platform/display/display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/backend/simulation.h"
#include "platform/display/linux_x11_display.h"
#include "platform/display/sim_display.h"

namespace platform::display {

Surface::~Surface() = default;
DesktopDuplication::~DesktopDuplication() = default;
FrontBuffer::~FrontBuffer() = default;
WindowImage::~WindowImage() = default;
ScaleLink::~ScaleLink() = default;
DisplaySystem::~DisplaySystem() = default;

namespace {

// Guards gSystem: CurrentSystem and InstallSystem may run on any thread.
std::mutex gSystemMutex;
std::shared_ptr<DisplaySystem> gSystem;

// With no DISPLAY set, the X11 system gets an empty name, which opens the default display.
std::shared_ptr<DisplaySystem> MakeDefaultSystem() {
  if (platform::SimulationRequested()) return std::make_shared<SimDisplay>();
  const char* display = std::getenv("DISPLAY");
  return std::make_shared<X11DisplaySystem>(display ? display : "");
}

// Area shared by two rectangles, computed in 64 bits so that spans of extreme 32-bit coordinates
// cannot overflow. Example: {0,0,100,100} and {50,50,150,150} give 50 x 50 = 2500; touching or
// disjoint rectangles give 0.
std::int64_t Overlap(const Rect& a, const Rect& b) {
  const std::int64_t width =
      std::int64_t{std::min(a.right, b.right)} - std::int64_t{std::max(a.left, b.left)};
  const std::int64_t height =
      std::int64_t{std::min(a.bottom, b.bottom)} - std::int64_t{std::max(a.top, b.top)};
  return width > 0 && height > 0 ? width * height : 0;
}

// Distance between two intervals on one axis, 0 when they overlap or touch. Example: [0,100] and
// [150,200] give 150 - 100 = 50.
std::int64_t GapAlong(std::int32_t lowA, std::int32_t highA, std::int32_t lowB, std::int32_t highB) {
  if (highA <= lowB) return std::int64_t{lowB} - highA;
  if (highB <= lowA) return std::int64_t{lowA} - highB;
  return 0;
}

}  // namespace

// Creating the default under the lock keeps concurrent first callers from making two systems.
std::shared_ptr<DisplaySystem> CurrentSystem() {
  std::lock_guard<std::mutex> lock(gSystemMutex);
  if (!gSystem) gSystem = MakeDefaultSystem();
  return gSystem;
}

// Passing null clears gSystem, so the next CurrentSystem builds the default again.
void InstallSystem(std::shared_ptr<DisplaySystem> system) {
  std::lock_guard<std::mutex> lock(gSystemMutex);
  gSystem = std::move(system);
}

// Forwards to the X11 back end, which owns the process-wide connection-loss state.
void SetConnectionLostHandler(std::function<void()> handler) {
  SetX11ConnectionLostHandler(std::move(handler));
}

// Ties keep the lower index because the comparisons are strict; with an empty list both loops are
// skipped and best stays 0.
std::size_t NearestMonitor(const std::vector<Rect>& monitors, const Rect& rect) {
  std::size_t best = 0;
  std::int64_t bestOverlap = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t overlap = Overlap(monitors[i], rect);
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = i;
    }
  }
  // Only a positive overlap counts: a rectangle that merely touches a monitor falls through to the
  // distance pass.
  if (bestOverlap > 0) return best;
  // Compares squared gaps, so no square root is needed. Example: a rect 30 pixels right of and 40
  // below a monitor gives 900 + 1600 = 2500.
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t dx = GapAlong(monitors[i].left, monitors[i].right, rect.left, rect.right);
    const std::int64_t dy = GapAlong(monitors[i].top, monitors[i].bottom, rect.top, rect.bottom);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Each pixel is 4 bytes and is copied whole, so the fourth byte travels unchanged; target must
// hold height rows of width pixels for rotation 0 or 2, and width rows of height pixels for 1 or
// 3.
void UnrotateImage(const std::uint8_t* source, int width, int height, int sourcePitch, int rotation,
                   std::uint8_t* target, int targetPitch) {
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(source + std::size_t(y) * sourcePitch);
    for (int x = 0; x < width; ++x) {
      int panelRow = y;
      int panelColumn = x;
      // Any rotation other than 1 to 3 copies pixels in place. Example for rotation 1 with width
      // 4, height 2: source (x 0, y 0) goes to panel row 3, column 0, and (x 3, y 1) to row 0,
      // column 1.
      switch (rotation) {
        case 1:
          panelRow = width - 1 - x;
          panelColumn = y;
          break;
        case 2:
          panelRow = height - 1 - y;
          panelColumn = width - 1 - x;
          break;
        case 3:
          panelRow = x;
          panelColumn = height - 1 - y;
          break;
        default:
          break;
      }
      // memcpy writes through byte pointers, so the pitches need not be multiples of 4.
      std::memcpy(target + std::size_t(panelRow) * targetPitch + std::size_t(panelColumn) * 4,
                  &row[x], 4);
    }
  }
}

}  // namespace platform::display
