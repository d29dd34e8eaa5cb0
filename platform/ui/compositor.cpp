/*
 * Answers and watches whether a compositor runs, checking a test replacement before the X11 back
 * end. The replacement is copied out under the mutex and called after the lock is released, so a
 * replacement may itself call SetCompositorForTesting without deadlocking the non-recursive mutex.
 */
#include "platform/ui/compositor.h"

#include <mutex>

#include <QGuiApplication>

#include "platform/backend/simulation.h"

namespace platform::ui {
namespace {

std::mutex g_mutex;
std::function<bool()> g_replacement;

}  // namespace

bool CompositorRuns() {
  std::function<bool()> replacement;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    replacement = g_replacement;
  }
  if (replacement) return replacement();
  // Only Qt's xcb platform has an X display to ask; any other platform, or the simulation, reports
  // no compositor.
  if (platform::SimulationRequested() || QGuiApplication::platformName() != "xcb") return false;
  return X11CompositorRuns(qEnvironmentVariable("DISPLAY").toStdString()).value_or(false);
}

std::unique_ptr<CompositorWatch> WatchCompositor(std::function<void()> changed) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_replacement) return nullptr;
  }
  if (platform::SimulationRequested() || QGuiApplication::platformName() != "xcb") return nullptr;
  return WatchX11Compositor(qEnvironmentVariable("DISPLAY").toStdString(), std::move(changed));
}

void SetCompositorForTesting(std::function<bool()> runs) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_replacement = std::move(runs);
}

}  // namespace platform::ui
