/*
 * Simulates a window stack in memory for SimulatedStacking: stack_ holds windows bottom to top,
 * and kept_ holds the ids the program keeps on top. Keep, Show, Hide, Raise and the two setters
 * end in Update. Update asks LockedByStacking whether a locker covers the monitors, and combines
 * that with what the desktop says. While locked, it marks kept windows unshown and restacks them.
 * Otherwise it raises each kept window that something covers, counting the raises in raises_.
 * Learnt then reports any lock change to the watchers.
 */
#include <algorithm>

#include "platform/ui/top_layer.h"

namespace platform::ui {

void SimulatedStacking::Keep(std::uint64_t window) {
  kept_.insert(window);
  Update();
}

// A window withheld until now stays off the screen: its program hides it.
void SimulatedStacking::Release(std::uint64_t window) { kept_.erase(window); }

void SimulatedStacking::Show(std::uint64_t window, const QRect& rect, bool unmanaged, std::uint64_t owner) {
  Erase(window);
  // For a kept window, the highest window it must clear is found before the window is appended, so
  // it can be moved just above that one. A result of 0 makes MoveAbove put it at the bottom.
  const std::uint64_t below = kept_.count(window) != 0 ? RaiseAbove(stack_, kept_) : 0;
  // Without an owner, the window is its own program for the owner comparisons in LockedByStacking.
  stack_.push_back({window, rect, true, unmanaged, false, false, owner != 0 ? owner : window});
  if (kept_.count(window) != 0) MoveAbove(window, below);
  Update();
}

void SimulatedStacking::Hide(std::uint64_t window) {
  Erase(window);
  Update();
}

void SimulatedStacking::Erase(std::uint64_t window) {
  stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                              [&](const StackedWindow& shown) { return shown.id == window; }),
               stack_.end());
}

void SimulatedStacking::Raise(std::uint64_t window) {
  const auto found = std::find_if(stack_.begin(), stack_.end(),
                                  [&](const StackedWindow& shown) { return shown.id == window; });
  if (found == stack_.end()) return;
  const StackedWindow moved = *found;
  stack_.erase(found);
  stack_.push_back(moved);
  Update();
}

void SimulatedStacking::SetInputHeld(bool held) {
  inputHeld_ = held;
  Update();
}

void SimulatedStacking::SetDesktopSaysLocked(bool locked) {
  desktopSaysLocked_ = locked;
  Update();
}

std::vector<std::uint64_t> SimulatedStacking::ShownBottomToTop() const {
  std::vector<std::uint64_t> shown;
  for (const StackedWindow& window : stack_) {
    if (window.shown) shown.push_back(window.id);
  }
  return shown;
}

void SimulatedStacking::Update() {
  const StackingLock stacking = LockedByStacking(stack_, kept_, monitors_, inputHeld_);
  // The stacking lock only counts while input is held, since LockedByStacking sets locked from
  // inputHeld_.
  locked_ = desktopSaysLocked_ || stacking.locked;
  // Withheld: off the screen and under the lock; put back there, then
  // raised like any other kept window if something covers it meanwhile.
  for (StackedWindow& window : stack_) {
    if (kept_.count(window.id) != 0) window.shown = !locked_;
  }
  if (locked_) {
    // Kept windows keep their bottom-to-top order, each placed just above the previous one,
    // starting above the highest window they must clear.
    std::uint64_t below = RaiseAbove(stack_, kept_);
    for (const std::uint64_t window : KeptBottomToTop()) {
      MoveAbove(window, below);
      below = window;
    }
    Learnt(locked_);
    return;
  }
  std::vector<std::uint64_t> passed = stacking.cover;
  passed.insert(passed.end(), stacking.monitorCovers.begin(), stacking.monitorCovers.end());
  // The locker's cover windows and any monitor-covering windows count as passed, so a kept window
  // under them is raised above them as well.
  std::uint64_t below = RaiseAbove(stack_, kept_, passed);
  for (std::uint64_t window : CoveredWindows(stack_, kept_, passed)) {
    MoveAbove(window, below);
    below = window;
    ++raises_;
  }
  Learnt(locked_);
}

std::vector<std::uint64_t> SimulatedStacking::KeptBottomToTop() const {
  std::vector<std::uint64_t> kept;
  for (const StackedWindow& window : stack_) {
    if (kept_.count(window.id) != 0) kept.push_back(window.id);
  }
  return kept;
}

void SimulatedStacking::MoveAbove(std::uint64_t window, std::uint64_t sibling) {
  const auto found = std::find_if(stack_.begin(), stack_.end(),
                                  [&](const StackedWindow& shown) { return shown.id == window; });
  if (found == stack_.end()) return;
  const StackedWindow moved = *found;
  stack_.erase(found);
  const auto under = std::find_if(stack_.begin(), stack_.end(),
                                  [&](const StackedWindow& shown) { return shown.id == sibling; });
  // Without a sibling, to the bottom.
  stack_.insert(under == stack_.end() ? stack_.begin() : under + 1, moved);
}

}  // namespace platform::ui
