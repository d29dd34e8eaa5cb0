// Owns the recorder's models. They are constructed and started in one fixed
// order, which is also the order in which their handlers of one message run:
// HDDWatchDog, HidWatchDog, MqttWatchDog, ProcessMovie, RecorderWorker,
// RecordingStatusRecord, AutoUpdate, MicrophoneMonitor, DataCenterService.
// Each joins at its place as it is built. The members follow the same order,
// so the models go in reverse, the hub pointer last.
#pragma once

#include <memory>

#include "hub/MvpManager.h"

class HDDWatchDog;
class HidWatchDog;
class MqttWatchDog;
class ProcessMovie;
class RecorderWorker;
class RecordingStatusRecord;
class AutoUpdate;
class MicrophoneMonitor;
class DataCenterService;

class ModelManager {
 public:
  explicit ModelManager(std::shared_ptr<MvpManager> mvpManager);

  void Start();

  // The models' own threads that send to other components on their own
  // thread end here, before any component goes: a running recording (its
  // file stays for the next start's recovery), a running conversion, then
  // the board's threads.
  void EndWork();

 private:
  std::shared_ptr<MvpManager> _mvpManager;
  std::shared_ptr<HDDWatchDog> _hddWatchDog;
  std::shared_ptr<HidWatchDog> _hidWatchDog;
  std::shared_ptr<MqttWatchDog> _mqttWatchDog;
  std::shared_ptr<ProcessMovie> _processMovie;
  std::shared_ptr<RecorderWorker> _recorderWorker;
  std::shared_ptr<RecordingStatusRecord> _recordingStatusRecord;
  std::shared_ptr<AutoUpdate> _autoUpdate;
  std::shared_ptr<MicrophoneMonitor> _microphoneMonitor;
  std::shared_ptr<DataCenterService> _dataCenterService;
};
