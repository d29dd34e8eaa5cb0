#include "platform/ui/top_layer.h"

#include <algorithm>
#include <mutex>

#include <QGuiApplication>

#include "platform/backend/simulation.h"

namespace platform::ui {
namespace {

std::mutex g_mutex;
TopLayer* g_replacement = nullptr;

std::unique_ptr<TopLayer> MakeBackEnd() {
  if (!platform::SimulationRequested() && QGuiApplication::platformName() == "xcb") {
    if (auto layer = ConnectX11TopLayer(qEnvironmentVariable("DISPLAY").toStdString())) {
      return layer;
    }
  }
  return std::make_unique<SimulatedStacking>();
}

}  // namespace

std::vector<std::uint64_t> CoveredWindows(const std::vector<StackedWindow>& bottomToTop,
                                          const std::set<std::uint64_t>& kept) {
  std::vector<std::uint64_t> covered;
  for (std::size_t below = 0; below < bottomToTop.size(); ++below) {
    const StackedWindow& window = bottomToTop[below];
    if (!window.shown || kept.count(window.id) == 0) continue;
    const bool coveredByOther =
        std::any_of(bottomToTop.begin() + static_cast<std::ptrdiff_t>(below) + 1, bottomToTop.end(),
                    [&](const StackedWindow& above) {
                      return above.shown && !above.unmanaged && kept.count(above.id) == 0 &&
                             above.rect.intersects(window.rect);
                    });
    if (coveredByOther) covered.push_back(window.id);
  }
  return covered;
}

std::uint64_t RaiseAbove(const std::vector<StackedWindow>& bottomToTop,
                         const std::set<std::uint64_t>& kept) {
  const auto highest = std::find_if(bottomToTop.rbegin(), bottomToTop.rend(), [&](const StackedWindow& window) {
    return window.shown && (!window.unmanaged || kept.count(window.id) != 0);
  });
  return highest == bottomToTop.rend() ? 0 : highest->id;
}

bool LockedByStacking(const std::vector<StackedWindow>& bottomToTop,
                      const std::set<std::uint64_t>& kept, const QRect& screen) {
  return std::any_of(bottomToTop.begin(), bottomToTop.end(), [&](const StackedWindow& window) {
    return window.shown && window.unmanaged && kept.count(window.id) == 0 &&
           window.rect.contains(screen);
  });
}

TopLayer& ProcessTopLayer() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_replacement != nullptr) return *g_replacement;
  }
  // Made on first use on the GUI thread and never destroyed: its socket
  // watch must not outlive the event loop's machinery at the process's end,
  // and the connection closes with the process.
  static TopLayer* const layer = MakeBackEnd().release();
  return *layer;
}

void SetTopLayerForTesting(TopLayer* layer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_replacement = layer;
}

}  // namespace platform::ui
