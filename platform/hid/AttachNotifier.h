// The board maker's hot-plug library: tells its callbacks each time a HID
// device arrives or goes, with the device's path. Callbacks run on the
// library's thread (or, on the simulated bus, on the thread that plugs).
#pragma once

#include <functional>
#include <string>

#include "attachnotifier_export.h"

class ATTACHNOTIFIER_EXPORT AttachNotifier {
 public:
  using Callback = std::function<void(const std::string& device)>;

  // Each returns an id for RemoveCallBack (> 0), or 0 when nothing can be
  // watched. The watch runs on the process's HID bus while any callback is
  // added.
  static int AddDeviceInsertCallBack(Callback callback);
  static int AddDeviceRemoveCallBack(Callback callback);

  // After it returns, that callback is not running and will not be called.
  // Must not be called from inside a callback.
  static void RemoveCallBack(int id);
};
