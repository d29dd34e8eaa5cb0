// What a run of the recorder started, and the one routine that ends it on
// every path (the event loop's return, the end of the desktop session).
#pragma once

#include <memory>

#include "hub/MvpManager.h"

class MainHelper;
class ModelManager;
class SecondLaunchHandler;
class ViewManager;

struct RunningParts {
  explicit RunningParts(MainHelper& helper) : mainHelper(helper) {}

  // Ends everything in an order that leaves nothing running against a part
  // that is gone; only the first call does anything.
  void End(int result);

  MainHelper& mainHelper;
  std::shared_ptr<MvpManager> mvpManager;
  std::shared_ptr<SecondLaunchHandler> secondLaunch;
  std::shared_ptr<ModelManager> modelManager;
  std::shared_ptr<ViewManager> viewManager;
  bool ended = false;
};
