// Display-scaling change notifications: the callback receives the display's
// pixels per inch whenever the scaling becomes known or changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/display/display.h"
#include "tavix_platform_display_export.h"

namespace platform::display {

class TAVIX_PLATFORM_DISPLAY_EXPORT ScaleWatcher {
 public:
  // Watches through CurrentSystem(), or through the given system.
  ScaleWatcher();
  explicit ScaleWatcher(const std::shared_ptr<DisplaySystem>& system);
  ~ScaleWatcher();  // no callback runs once this returns
  ScaleWatcher(const ScaleWatcher&) = delete;
  ScaleWatcher& operator=(const ScaleWatcher&) = delete;

  // The callback may be called on any thread; a report that came before it
  // was set is handed to it at once.
  void SetCallBack(std::function<void(unsigned int)> callback);
  // True once the watcher is connected to the source of the reports.
  bool AccessLink();

 private:
  static void Deliver(void* context, unsigned int dpi);

  std::mutex mutex_;
  std::function<void(unsigned int)> callback_;
  unsigned int lastDpi_ = 0;  // a report that came before the callback
  std::unique_ptr<ScaleLink> link_;
};

}  // namespace platform::display
