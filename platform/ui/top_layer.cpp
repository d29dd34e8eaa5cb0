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
  const auto candidate = [&](const StackedWindow& window) {
    return window.shown && window.unmanaged && !window.holdsClient && !window.clickThrough &&
           kept.count(window.id) == 0;
  };
  // Whether a shown window of another program among [from, to) overlaps it.
  const auto anotherProgramsAmong = [&](std::size_t index, std::size_t from, std::size_t to) {
    return std::any_of(bottomToTop.begin() + static_cast<std::ptrdiff_t>(from),
                       bottomToTop.begin() + static_cast<std::ptrdiff_t>(to), [&](const StackedWindow& other) {
                         return other.shown && kept.count(other.id) == 0 &&
                                other.owner != bottomToTop[index].owner &&
                                other.rect.intersects(bottomToTop[index].rect);
                       });
  };
  // Whether a shown window of the window manager's own lies over it.
  const auto theManagersAbove = [&](std::size_t index) {
    return std::any_of(bottomToTop.begin() + static_cast<std::ptrdiff_t>(index) + 1, bottomToTop.end(),
                       [&](const StackedWindow& other) {
                         return other.shown && other.managers && !other.holdsClient &&
                                other.rect.intersects(bottomToTop[index].rect);
                       });
  };
  for (const StackedWindow& window : bottomToTop) {
    if (candidate(window) &&
        std::any_of(monitors.begin(), monitors.end(), [&](const QRect& monitor) {
          return CoversEveryMonitor(QRegion(window.rect), {monitor});
        })) {
      lock.monitorCovers.push_back(window.id);
    }
  }
  // Only what lies above every window of the user's programs, top first.
  std::size_t lowest = 0;
  for (std::size_t i = bottomToTop.size(); i > 0; --i) {
    if (OfTheUsersPrograms(bottomToTop[i - 1], kept)) {
      lowest = i;
      break;
    }
  }
  std::vector<std::size_t> above;
  for (std::size_t i = bottomToTop.size(); i > lowest; --i) {
    const std::size_t index = i - 1;
    if (!candidate(bottomToTop[index])) continue;
    // A locker comes over what is shown; what lies at the bottom was put
    // there, and whatever another program lays over it came later.
    const bool atTheBottom = !anotherProgramsAmong(index, 0, index);
    if (atTheBottom && anotherProgramsAmong(index, index + 1, bottomToTop.size())) continue;
    // The window manager opens its menus over what the user sees, and a
    // locker lies over them.
    if (bottomToTop[index].managers || theManagersAbove(index)) continue;
    above.push_back(index);
  }
  // One program's windows, the largest first, until the monitors are
  // covered: a notification over a locker is not part of the lock. The
  // program of the highest such window is looked at first.
  std::vector<std::uint64_t> owners;
  for (const std::size_t index : above) {
    if (std::find(owners.begin(), owners.end(), bottomToTop[index].owner) == owners.end()) {
      owners.push_back(bottomToTop[index].owner);
    }
  }
  for (const std::uint64_t owner : owners) {
    std::vector<const StackedWindow*> own;
    for (const std::size_t index : above) {
      if (bottomToTop[index].owner == owner) own.push_back(&bottomToTop[index]);
    }
    std::stable_sort(own.begin(), own.end(), [](const StackedWindow* one, const StackedWindow* other) {
      return static_cast<qint64>(one->rect.width()) * one->rect.height() >
             static_cast<qint64>(other->rect.width()) * other->rect.height();
    });
    QRegion covered;
    for (const StackedWindow* window : own) {
      covered += window->rect;
      lock.cover.push_back(window->id);
      if (CoversEveryMonitor(covered, monitors)) {
        lock.locked = inputHeld;
        return lock;
      }
    }
    lock.cover.clear();
  }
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

void RaiseBudget::Refill(TimePoint now) {
  if (left_ >= burst_ || now < earning_) {
    if (left_ >= burst_) earning_ = now;
    return;
  }
  const auto earned = (now - earning_) / every_;
  if (earned <= 0) return;
  if (earned >= burst_ - left_) {
    left_ = burst_;
    earning_ = now;
    return;
  }
  left_ += static_cast<int>(earned);
  earning_ += earned * every_;
}

bool RaiseBudget::Take(TimePoint now) {
  Refill(now);
  if (left_ == 0) return false;
  --left_;
  return true;
}

std::chrono::milliseconds RaiseBudget::UntilNext(TimePoint now) const {
  RaiseBudget then = *this;
  then.Refill(now);
  if (then.left_ > 0) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(then.earning_ + every_ - now);
}

bool RaiseBudget::Rested(TimePoint now) const {
  RaiseBudget then = *this;
  then.Refill(now);
  return then.left_ == burst_;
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
