// Owns the recorder's windows. They are constructed and started after the
// models, in this order: TavixRecorder (the tip window),
// ProcessMoiveAnimation, MicrophoneSelection, RecordingTimer,
// TavixSystemTrayIcon. Each joins at its place as it is built.
#pragma once

#include <memory>

#include "MvpManager.h"

class ViewManager {
 public:
  explicit ViewManager(std::shared_ptr<MvpManager> mvpManager);

  void Start();

 private:
  std::shared_ptr<MvpManager> _mvpManager;
};
