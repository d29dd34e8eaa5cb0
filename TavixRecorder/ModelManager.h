// Owns the recorder's models. They are constructed and started in one fixed
// order, which is also the order in which their handlers of one message run:
// HDDWatchDog, HidWatchDog, MqttWatchDog, ProcessMovie, RecorderWorker,
// RecordingStatusRecord, AutoUpdate, MicrophoneMonitor, DataCenterService.
// Each joins at its place as it is built.
#pragma once

#include <memory>

#include "MvpManager.h"

class ModelManager {
 public:
  explicit ModelManager(std::shared_ptr<MvpManager> mvpManager);

  void Start();

 private:
  std::shared_ptr<MvpManager> _mvpManager;
};
