// Owns the recorder's windows. They are constructed and started after the
// models, in this order: TavixRecorder (the tip window),
// ProcessMoiveAnimation, MicrophoneSelection, RecordingTimer,
// TavixSystemTrayIcon.
#pragma once

#include <memory>

#include "hub/MvpManager.h"

class TavixRecorder;
class ProcessMoiveAnimation;
class MicrophoneSelection;
class RecordingTimer;
class TavixSystemTrayIcon;

class ViewManager {
 public:
  explicit ViewManager(std::shared_ptr<MvpManager> mvpManager);
  ~ViewManager();

  void Start();

 private:
  std::shared_ptr<MvpManager> _mvpManager;
  std::shared_ptr<TavixRecorder> _tavixRecorder;
  std::shared_ptr<ProcessMoiveAnimation> _processMoiveAnimation;
  std::shared_ptr<MicrophoneSelection> _microphoneSelection;
  std::shared_ptr<RecordingTimer> _recordingTimer;
  std::shared_ptr<TavixSystemTrayIcon> _trayIcon;
};
