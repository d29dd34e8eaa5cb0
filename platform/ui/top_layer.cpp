#include "platform/ui/top_layer.h"

#include <algorithm>
#include <mutex>

#include <QGuiApplication>
#include <QRegion>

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

bool OfTheUsersPrograms(const StackedWindow& window, const std::set<std::uint64_t>& kept) {
  return window.shown && (!window.unmanaged || window.holdsClient) && kept.count(window.id) == 0;
}

bool Passed(const StackedWindow& window, const std::vector<std::uint64_t>& passed) {
  return window.shown && std::find(passed.begin(), passed.end(), window.id) != passed.end();
}

// A monitor counts as covered when all but its outermost pixels are: a
// locker's cover may leave a pixel free at each edge (xsecurelock's does).
constexpr int kFreeEdge = 2;

bool CoversEveryMonitor(const QRegion& covered, const std::vector<QRect>& monitors) {
  return std::all_of(monitors.begin(), monitors.end(), [&](const QRect& monitor) {
    const QRect inner = monitor.adjusted(kFreeEdge, kFreeEdge, -kFreeEdge, -kFreeEdge);
    return (QRegion(inner) - covered).isEmpty();
  });
}

}  // namespace

StackingLock LockedByStacking(const std::vector<StackedWindow>& bottomToTop,
                              const std::set<std::uint64_t>& kept,
                              const std::vector<QRect>& monitors, bool inputHeld) {
  StackingLock lock;
  if (monitors.empty()) return lock;
  // Only what lies above every window of the user's programs.
  const auto highestOfTheUsers =
      std::find_if(bottomToTop.rbegin(), bottomToTop.rend(),
                   [&](const StackedWindow& window) { return OfTheUsersPrograms(window, kept); });
  std::vector<const StackedWindow*> above;
  for (auto window = bottomToTop.rbegin(); window != highestOfTheUsers; ++window) {
    if (window->shown && window->unmanaged && !window->holdsClient && !window->clickThrough &&
        kept.count(window->id) == 0) {
      above.push_back(&*window);
    }
  }
  // The largest first, until the monitors are covered: a notification over
  // a locker is not part of the lock.
  std::stable_sort(above.begin(), above.end(), [](const StackedWindow* one, const StackedWindow* other) {
    return static_cast<qint64>(one->rect.width()) * one->rect.height() >
           static_cast<qint64>(other->rect.width()) * other->rect.height();
  });
  QRegion covered;
  for (const StackedWindow* window : above) {
    covered += window->rect;
    lock.cover.push_back(window->id);
    if (CoversEveryMonitor(covered, monitors)) {
      lock.locked = inputHeld;
      return lock;
    }
  }
  lock.cover.clear();
  return lock;
}

std::vector<std::uint64_t> CoveredWindows(const std::vector<StackedWindow>& bottomToTop,
                                          const std::set<std::uint64_t>& kept,
                                          const std::vector<std::uint64_t>& passed) {
  std::vector<std::uint64_t> covered;
  for (std::size_t below = 0; below < bottomToTop.size(); ++below) {
    const StackedWindow& window = bottomToTop[below];
    if (!window.shown || kept.count(window.id) == 0) continue;
    const bool coveredByOther =
        std::any_of(bottomToTop.begin() + static_cast<std::ptrdiff_t>(below) + 1, bottomToTop.end(),
                    [&](const StackedWindow& above) {
                      return (OfTheUsersPrograms(above, kept) || Passed(above, passed)) &&
                             above.rect.intersects(window.rect);
                    });
    if (coveredByOther) covered.push_back(window.id);
  }
  return covered;
}

std::uint64_t RaiseAbove(const std::vector<StackedWindow>& bottomToTop,
                         const std::set<std::uint64_t>& kept,
                         const std::vector<std::uint64_t>& passed) {
  const auto highest = std::find_if(bottomToTop.rbegin(), bottomToTop.rend(), [&](const StackedWindow& window) {
    return OfTheUsersPrograms(window, kept) || Passed(window, passed) ||
           (window.shown && kept.count(window.id) != 0);
  });
  return highest == bottomToTop.rend() ? 0 : highest->id;
}

std::shared_ptr<void> TopLayer::WatchLock(std::function<void()> changed) {
  auto watch = std::make_shared<std::function<void()>>(std::move(changed));
  watches_.push_back(watch);
  LookSoon();
  return watch;
}

bool TopLayer::Watched() const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [](const std::weak_ptr<std::function<void()>>& watch) { return !watch.expired(); });
}

void TopLayer::Learnt(bool locked) {
  if (locked == told_) return;
  told_ = locked;
  // A watcher may drop its watch, or take a new one, while it is told.
  std::vector<std::shared_ptr<std::function<void()>>> watching;
  for (const auto& watch : watches_) {
    if (auto held = watch.lock()) watching.push_back(std::move(held));
  }
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [](const std::weak_ptr<std::function<void()>>& watch) { return watch.expired(); }),
                 watches_.end());
  for (const auto& changed : watching) (*changed)();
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
