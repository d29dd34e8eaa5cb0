#include <algorithm>

#include "platform/ui/top_layer.h"

namespace platform::ui {

void SimulatedStacking::Keep(std::uint64_t window) {
  kept_.insert(window);
  RaiseCovered();
}

void SimulatedStacking::Release(std::uint64_t window) { kept_.erase(window); }

void SimulatedStacking::Show(std::uint64_t window, const QRect& rect) {
  Hide(window);
  stack_.push_back({window, rect, true});
  RaiseCovered();
}

void SimulatedStacking::Hide(std::uint64_t window) {
  stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                              [&](const StackedWindow& shown) { return shown.id == window; }),
               stack_.end());
}

void SimulatedStacking::Raise(std::uint64_t window) {
  MoveToTop(window);
  RaiseCovered();
}

std::vector<std::uint64_t> SimulatedStacking::ShownBottomToTop() const {
  std::vector<std::uint64_t> shown;
  for (const StackedWindow& window : stack_) shown.push_back(window.id);
  return shown;
}

void SimulatedStacking::RaiseCovered() {
  for (std::uint64_t window : CoveredWindows(stack_, kept_)) {
    MoveToTop(window);
    ++raises_;
  }
}

void SimulatedStacking::MoveToTop(std::uint64_t window) {
  const auto found = std::find_if(stack_.begin(), stack_.end(),
                                  [&](const StackedWindow& shown) { return shown.id == window; });
  if (found == stack_.end()) return;
  const StackedWindow moved = *found;
  stack_.erase(found);
  stack_.push_back(moved);
}

}  // namespace platform::ui
