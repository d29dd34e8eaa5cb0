/*
 * Answers three questions about the primary screen: its full geometry, the panel strip along one
 * edge, and the work area left for windows. Each query first uses a test override, copied out
 * under g_mutex and called after the lock is released. Without one, it returns fixed simulated
 * values when simulation is requested, and otherwise asks Qt's primary screen. Passing an empty
 * function to a setter brings back that fallback path.
 */
#include "platform/ui/screen.h"

#include <mutex>

#include <QGuiApplication>
#include <QScreen>

#include "platform/backend/simulation.h"

namespace platform::ui {
namespace {

// Guards only the three override functions; no Qt call is made while it is held.
std::mutex g_mutex;
std::function<QRect()> g_geometry;
std::function<std::optional<QRect>()> g_locator;
std::function<QRect()> g_workArea;

// Also the fallback when Qt reports no primary screen.
const QRect kSimulatedScreen(0, 0, 1920, 1080);

QRect PrimaryScreenGeometry() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : kSimulatedScreen;
}

// The strip between the available area and the screen's edge, on the side
// where the two differ most.
std::optional<QRect> PanelFromAvailableArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  const QRect full = screen->geometry();
  const QRect available = screen->availableGeometry();
  if (available == full || available.isEmpty()) return std::nullopt;
  const int bottom = full.bottom() - available.bottom();
  const int top = available.top() - full.top();
  const int left = available.left() - full.left();
  const int right = full.right() - available.right();
  // Example: full (0,0,1920x1080) and available (0,0,1920x1040) give bottom = 1079 - 1039 = 40 and
  // 0 for the other sides, so the panel is QRect(0,1040,1920,40). Ties are settled bottom, top,
  // left, right, by the order of the checks below.
  const int widest = std::max(std::max(bottom, top), std::max(left, right));
  if (widest <= 0) return std::nullopt;
  // QRect::bottom() is inclusive, so the strip starts one row below the available area.
  if (widest == bottom) return QRect(full.left(), available.bottom() + 1, full.width(), bottom);
  if (widest == top) return QRect(full.left(), full.top(), full.width(), top);
  if (widest == left) return QRect(full.left(), full.top(), left, full.height());
  return QRect(available.right() + 1, full.top(), right, full.height());
}

}  // namespace

QRect DefaultScreenGeometry() {
  std::function<QRect()> geometry;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    geometry = g_geometry;
  }
  // Calling the copy outside the lock lets an override call these functions or the setters without
  // deadlocking on the non-recursive mutex.
  if (geometry) return geometry();
  if (platform::SimulationRequested()) return kSimulatedScreen;
  return PrimaryScreenGeometry();
}

std::optional<QRect> FindTaskbarRect() {
  std::function<std::optional<QRect>()> locator;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    locator = g_locator;
  }
  if (locator) return locator();
  if (platform::SimulationRequested()) return std::nullopt;
  return PanelFromAvailableArea();
}

QRect DesktopWorkArea() {
  std::function<QRect()> workArea;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    workArea = g_workArea;
  }
  if (workArea) return workArea();
  if (platform::SimulationRequested()) return kSimulatedScreen;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : kSimulatedScreen;
}

void SetScreenGeometryForTesting(std::function<QRect()> geometry) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_geometry = std::move(geometry);
}

void SetTaskbarLocatorForTesting(std::function<std::optional<QRect>()> locator) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_locator = std::move(locator);
}

void SetWorkAreaForTesting(std::function<QRect()> workArea) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_workArea = std::move(workArea);
}

}  // namespace platform::ui
