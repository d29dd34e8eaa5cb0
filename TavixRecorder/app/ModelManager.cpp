/*
 * Builds every model on the shared hub in the constructor and starts them all in Start. EndWork
 * stops only three of them: the recorder worker, the movie processor and the HID watchdog. The
 * other models end only when the manager's shared pointers are released.
 */
#include "app/ModelManager.h"

#include "analytics/DataCenterService.h"
#include "app/AutoUpdate.h"
#include "recording/RecorderWorker.h"
#include "saving/ProcessMovie.h"
#include "saving/RecordingStatusRecord.h"
#include "watchdogs/HDDWatchDog.h"
#include "watchdogs/HidWatchDog.h"
#include "watchdogs/MicrophoneMonitor.h"
#include "watchdogs/MqttWatchDog.h"

// _mvpManager is declared first, so it is initialised first, and the later initialisers read it
// after the move. Moving a member above it would hand the models an empty pointer.
ModelManager::ModelManager(std::shared_ptr<MvpManager> mvpManager)
    : _mvpManager(std::move(mvpManager)),
      _hddWatchDog(std::make_shared<HDDWatchDog>(_mvpManager)),
      _hidWatchDog(std::make_shared<HidWatchDog>(_mvpManager)),
      _mqttWatchDog(std::make_shared<MqttWatchDog>(_mvpManager)),
      _processMovie(std::make_shared<ProcessMovie>(_mvpManager)),
      _recorderWorker(std::make_shared<RecorderWorker>(_mvpManager)),
      _recordingStatusRecord(std::make_shared<RecordingStatusRecord>(_mvpManager)),
      _autoUpdate(std::make_shared<AutoUpdate>(_mvpManager)),
      _microphoneMonitor(std::make_shared<MicrophoneMonitor>(_mvpManager)),
      _dataCenterService(std::make_shared<DataCenterService>(_mvpManager)) {}

void ModelManager::Start() {
  _hddWatchDog->Start();
  _hidWatchDog->Start();
  _mqttWatchDog->Start();
  _processMovie->Start();
  _recorderWorker->Start();
  _recordingStatusRecord->Start();
  _autoUpdate->Start();
  _microphoneMonitor->Start();
  _dataCenterService->Start();
}

void ModelManager::EndWork() {
  _recorderWorker->StopAtShutdown();
  _processMovie->StopAtShutdown();
  _hidWatchDog->Stop();
}
