// Lets the remote controller ("monitor") start and stop recordings over MQTT
// and keeps it informed: it turns monitor's start and stop posts into the
// same hub requests as the board's button, acknowledges them, sends a
// heartbeat while connected and reports each recording's start and end.
//
// Its own thread sends the heartbeats and the recording reports in order,
// so no hub sender waits for the broker. Callbacks from the hub and from the
// MQTT library reach the watchdog through a guard that the destructor closes
// first; none of them owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "hub/FreeToStartGate.h"
#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"
#include "zm_mqtt/ZmMqtt.h"

// Where the recorder's broker is and how the recorder proves who it is; read
// from the recorder's INI file, section "TavixRecorder".
struct MqttConnectionSettings {
  std::string brokerAddress;  // "MqttBrokerAddress", default "127.0.0.1"
  int brokerPort = 1883;      // "MqttBrokerPort"
  std::string password;       // "MqttPassword", default empty; never logged
  // "MqttTrustStore", "MqttCertificate", "MqttPrivateKey": relative paths are
  // taken from the program's folder ("key\ca.crt", "key\windows.crt",
  // "key\windows.key" by default); these are native paths.
  std::string trustStore;
  std::string certificate;
  std::string privateKey;

  static MqttConnectionSettings Read();
};

struct MqttWatchDogOptions {
  std::chrono::milliseconds heartbeatPeriod{2000};
  // Where hub requests go; empty: queued on the hub.
  HubPost post;
};

class MqttWatchDog {
 public:
  explicit MqttWatchDog(std::shared_ptr<MvpManager> mvpManager,
                        MqttWatchDogOptions options = MqttWatchDogOptions());
  // Closes the guard (waiting for a callback that is inside), ends the
  // heartbeat thread, then disconnects.
  ~MqttWatchDog();

  MqttWatchDog(const MqttWatchDog&) = delete;
  MqttWatchDog& operator=(const MqttWatchDog&) = delete;

  // Starts the heartbeat thread, which connects first (the broker may take
  // seconds to answer, the caller does not wait), and subscribes to the hub.
  // Called once.
  void Start();

  void OnZmMqttPost(const ZmBasic& basic, const ZmRequest& request);
  void OnZmMqttConnectStatus(bool connected);
  void OnMVPSentDeviceResponse(mvp::any value);
  void OnMVPControlMsg(mvp::any value);

  void SendMqttPost(const std::string& method);

 private:
  // Callbacks run while the guard is open, several at once; closing waits
  // for those inside.
  class CallbackGuard {
   public:
    template <class Function>
    auto Wrap(Function function) {
      return [state = state_, function](auto&&... arguments) {
        std::shared_lock<std::shared_mutex> lock(state->mutex);
        if (state->open) function(std::forward<decltype(arguments)>(arguments)...);
      };
    }
    void Close() {
      std::unique_lock<std::shared_mutex> lock(state_->mutex);
      state_->open = false;
    }

   private:
    struct State {
      std::shared_mutex mutex;
      bool open = true;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
  };

  void HandleRequestBeginRecord();
  void HandleRequestEndRecord();
  // One round of the heartbeat thread: the queued reports, in order, then
  // a heartbeat when one is due and the client is connected.
  void HeartbeatWorker(PeriodicWorker::Round round);
  // Queued for the heartbeat thread, sent in the order queued.
  void QueueStatePost(const std::string& method);
  ZmConfig BuildConfig();

  std::shared_ptr<MvpManager> _mvpManager;
  MqttWatchDogOptions _options;
  HubPort _port;
  std::shared_ptr<ZmMqtt> _mqtt;
  FreeToStartGate _freeGate;
  std::atomic<std::int64_t> _postCounter{1};

  std::mutex _workerMutex;
  std::deque<std::string> _statePosts;
  bool _connectStarted = false;  // heartbeat thread only
  PeriodicWorker _heartbeatThread;

  // Declared last: closed first thing in the destructor.
  CallbackGuard _guard;
};
