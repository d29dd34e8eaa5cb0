/*
 * Bridges a display system's scale link to a user callback: the link calls the static Deliver with
 * this watcher as context, and Deliver stores the dpi and forwards it. SetCallBack replays a
 * stored report, treating 0 as no report.
 */
#include "platform/display/scale_watcher.h"

namespace platform::display {

ScaleWatcher::ScaleWatcher() : ScaleWatcher(CurrentSystem()) {}

ScaleWatcher::ScaleWatcher(const std::shared_ptr<DisplaySystem>& system) {
  if (system) link_ = system->OpenScaleLink();
  if (link_) link_->SetReceiver(&ScaleWatcher::Deliver, this);
}

ScaleWatcher::~ScaleWatcher() {
  // The link stops its reports before the callback goes.
  link_.reset();
}

void ScaleWatcher::SetCallBack(std::function<void(unsigned int)> callback) {
  unsigned int early = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    early = lastDpi_;
  }
  if (early != 0 && callback) callback(early);
}

bool ScaleWatcher::AccessLink() { return link_ && link_->IsConnected(); }

void ScaleWatcher::Deliver(void* context, unsigned int dpi) {
  auto* self = static_cast<ScaleWatcher*>(context);
  std::function<void(unsigned int)> callback;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lastDpi_ = dpi;
    callback = self->callback_;
  }
  // Called outside the lock, so the callback may call SetCallBack without deadlocking.
  if (callback) callback(dpi);
}

}  // namespace platform::display
