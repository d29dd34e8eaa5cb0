/*
 * Builds each window on the hub and starts it before the next one is built. A window's Start
 * therefore runs while the windows after it do not yet exist.
 */
#include "app/ViewManager.h"

#include "windows/MicrophoneSelection.h"
#include "windows/ProcessMoiveAnimation.h"
#include "windows/RecordingTimer.h"
#include "windows/TavixRecorder.h"
#include "windows/TavixSystemTrayIcon.h"

ViewManager::ViewManager(std::shared_ptr<MvpManager> mvpManager)
    : _mvpManager(std::move(mvpManager)) {}

ViewManager::~ViewManager() = default;

// Unlike the models, the windows are made here rather than in the constructor, so none exists
// before Start.
void ViewManager::Start() {
  _tavixRecorder = std::make_shared<TavixRecorder>(_mvpManager);
  _tavixRecorder->Start();
  _processMoiveAnimation = std::make_shared<ProcessMoiveAnimation>(_mvpManager);
  _processMoiveAnimation->Start();
  _microphoneSelection = std::make_shared<MicrophoneSelection>(_mvpManager);
  _microphoneSelection->Start();
  _recordingTimer = std::make_shared<RecordingTimer>(_mvpManager);
  _recordingTimer->Start();
  _trayIcon = std::make_shared<TavixSystemTrayIcon>(_mvpManager);
  _trayIcon->Start();
}
