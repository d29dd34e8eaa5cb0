/*
 * Connects the recorder to an MQTT broker over TLS and handles start and stop requests from the
 * monitor client like the HID button path does. MqttConnectionSettings::Read takes its settings
 * from the INI. Start builds the client, starts the heartbeat worker and subscribes to the hub.
 * The worker connects on its first round, drains queued recording-state posts, and sends a
 * heartbeat on scheduled rounds while connected. _guard wraps the callbacks; the destructor closes
 * it before stopping the worker and dropping the client.
 */
#include "watchdogs/MqttWatchDog.h"

#include <optional>
#include <utility>

#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "settings/Paths.h"
#include "settings/ProfileSettings.h"
#include "settings/TextConversion.h"

namespace {

constexpr char kClientId[] = "kovaloTavixRecorder";
constexpr char kMonitorId[] = "monitor";
constexpr char kVersion[] = "1.0.0";
constexpr char kNoParams[] = "{}";
// Passed to Connect as the lower and upper retry bounds, in seconds.
constexpr int kMinRetrySeconds = 2;
constexpr int kMaxRetrySeconds = 10;

constexpr wchar_t kSection[] = L"TavixRecorder";
constexpr char kDefaultBrokerAddress[] = "127.0.0.1";
constexpr int kDefaultBrokerPort = 1883;

// Reads from the TavixRecorder section of the INI file. The fallback is used only when the read
// reports failure, so a stored empty value comes back empty.
std::wstring ReadSetting(const wchar_t* key, const wchar_t* fallback) {
  std::wstring value;
  if (ReadIniString(Utf8ToWide(GetIniFilePath()), kSection, key, &value)) return value;
  return fallback;
}

// A key file path as Paho opens it: relative to the program's folder, in the
// native form; "" when it names a drive that does not exist here.
std::string KeyFilePath(const wchar_t* key, const wchar_t* fallback) {
  const std::wstring path = MakeAbsolutePath(ReadSetting(key, fallback));
  return platform::fs::ToNativePath(WideToUtf8(path)).value_or("");
}

// An empty setting silently gives 1883. ParseWholeDecimal is given the range 1 to 65535; when it
// yields nothing, the text is logged and 1883 is used.
int PortSetting() {
  const std::string text = WideToUtf8(ReadSetting(L"MqttBrokerPort", L""));
  if (text.empty()) return kDefaultBrokerPort;
  const std::optional<long> port = ParseWholeDecimal(text, 1, 65535);
  if (!port) {
    TLOG(2) << "MqttBrokerPort invalid:" << text << " | using:" << kDefaultBrokerPort;
    return kDefaultBrokerPort;
  }
  return static_cast<int>(*port);
}

}  // namespace

MqttConnectionSettings MqttConnectionSettings::Read() {
  MqttConnectionSettings settings;
  settings.brokerAddress = WideToUtf8(ReadSetting(L"MqttBrokerAddress", L""));
  if (settings.brokerAddress.empty()) settings.brokerAddress = kDefaultBrokerAddress;
  settings.brokerPort = PortSetting();
  settings.password = WideToUtf8(ReadSetting(L"MqttPassword", L""));
  settings.trustStore = KeyFilePath(L"MqttTrustStore", L"key\\ca.crt");
  settings.certificate = KeyFilePath(L"MqttCertificate", L"key\\windows.crt");
  settings.privateKey = KeyFilePath(L"MqttPrivateKey", L"key\\windows.key");
  return settings;
}

MqttWatchDog::MqttWatchDog(std::shared_ptr<MvpManager> mvpManager, MqttWatchDogOptions options)
    : _mvpManager(std::move(mvpManager)), _options(std::move(options)), _port(_mvpManager, _options.post) {
  ZmMqtt::SetLogCallback(&MlogHappened);
}

MqttWatchDog::~MqttWatchDog() {
  _guard.Close();
  _heartbeatThread.Stop();
  // Disconnects cleanly and lets a running handler finish.
  _mqtt.reset();
}

ZmConfig MqttWatchDog::BuildConfig() {
  const MqttConnectionSettings settings = MqttConnectionSettings::Read();
  ZmConfig config;
  config.host = "ssl://" + settings.brokerAddress + ":" + std::to_string(settings.brokerPort);
  config.clientId = kClientId;
  config.password = settings.password;
  config.ssl.trustStore = settings.trustStore;
  config.ssl.keyStore = settings.certificate;
  config.ssl.privateKey = settings.privateKey;
  config.ssl.enableServerCertAuth = true;
  // The status callback is wrapped by _guard like the other callbacks, so the destructor's Close
  // covers it too.
  config.statusCallback = _guard.Wrap([this](bool connected) { OnZmMqttConnectStatus(connected); });
  return config;
}

// Start does not connect; the worker's first round does, so Start does not block on the broker.
void MqttWatchDog::Start() {
  const ZmConfig config = BuildConfig();
  auto mqtt = std::make_shared<ZmMqtt>(config);
  mqtt->SetPostCallback(_guard.Wrap(
      [this](const ZmBasic& basic, const ZmRequest& request) { OnZmMqttPost(basic, request); }));
  {
    // The worker and the hub handlers also read _mqtt, so it is published under _workerMutex.
    std::lock_guard<std::mutex> lock(_workerMutex);
    _mqtt = std::move(mqtt);
  }
  TLOG(1) << "mqtt heartbeat thread.";
  _heartbeatThread.Start("MqttHeartbeat", _options.heartbeatPeriod,
                         [this](PeriodicWorker::Round round) { HeartbeatWorker(round); });
  _mvpManager->_presenter->Subscribe(
      Model_Model_SentMCUResponse,
      _guard.Wrap([this](mvp::any value) { OnMVPSentDeviceResponse(std::move(value)); }));
  _mvpManager->_presenter->Subscribe(
      View_ViewModel_ControlMsg,
      _guard.Wrap([this](mvp::any value) { OnMVPControlMsg(std::move(value)); }));
}

void MqttWatchDog::OnZmMqttPost(const ZmBasic& basic, const ZmRequest& request) {
  // Only posts from the monitor app id are acted on. Other methods from it are logged and then
  // ignored.
  if (basic.appId != kMonitorId) {
    TLOG(2) << "is not monitor appid:" << basic.appId;
    return;
  }
  TLOG(1) << "receive mqtt post msg[" << basic.traceId << "]:"
          << " | version:" << basic.version << " | method:" << request.method
          << " | params:" << request.params;
  if (request.method == "thing.event.startRecord") {
    HandleRequestBeginRecord();
  } else if (request.method == "thing.event.stopRecord") {
    HandleRequestEndRecord();
  }
}

// The gate decides whether the hub gets the requests; the acknowledgement post goes out either
// way, on the calling thread.
void MqttWatchDog::HandleRequestBeginRecord() {
  if (_freeGate.IsFree()) {
    TLOG(1) << "button request begin record";
    _port.Post(ViewModel_Model_RequestStartRecord, mvp::any(nullptr));
    _port.Post(ViewModel_Model_ReportRecorderStart, mvp::any(PhysicalTray));
  }
  SendMqttPost("thing.event.ackButtonClick");
}

void MqttWatchDog::HandleRequestEndRecord() {
  if (_freeGate.IsFree()) {
    TLOG(1) << "button request end record";
    _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
    _port.Post(ViewModel_Model_ReportRecordingStop, mvp::any(PhysicalTray));
    _port.Post(ViewModel_Model_ReportRecordingStop, mvp::any(ManualControl));
  }
  SendMqttPost("thing.event.ackButtonClick");
}

void MqttWatchDog::OnZmMqttConnectStatus(bool connected) {
  TLOG(1) << "mqtt:" << (connected ? "true" : "false");
}

// Copies the client pointer under the lock and posts outside it. Before Start there is no client
// and nothing is sent. Each post takes the next _postCounter value as its trace id.
void MqttWatchDog::SendMqttPost(const std::string& method) {
  std::shared_ptr<ZmMqtt> mqtt;
  {
    std::lock_guard<std::mutex> lock(_workerMutex);
    mqtt = _mqtt;
  }
  if (!mqtt) return;
  const std::string traceId = std::to_string(_postCounter.fetch_add(1));
  const bool posted = mqtt->Post({traceId, kVersion, kClientId}, {method, kNoParams});
  TLOG(1) << "post mqtt msg[" << traceId << "][" << (posted ? "true" : "false") << "]"
          << " | version:" << kVersion << " | method:" << method << " | req.params:" << kNoParams;
}

void MqttWatchDog::OnMVPSentDeviceResponse(mvp::any value) {
  if (!mvp::holds<MCUMsgType>(value)) {
    TLOG(1) << "MVP参数错误，类型:" << mvp::held_type_name(value);
    return;
  }
  const MCUMsgType type = mvp::any_cast<MCUMsgType>(value);
  TLOG(1) << "cache mcu message type:" << static_cast<int>(type);
  // Only start and stop states become posts; other types are logged and dropped.
  if (type == ResponseStartRecorder) {
    QueueStatePost("thing.event.recording");
  } else if (type == ResponseStopRecorder) {
    QueueStatePost("thing.event.recordIdle");
  }
}

void MqttWatchDog::OnMVPControlMsg(mvp::any value) {
  if (!_freeGate.Apply(value)) {
    TLOG(1) << "argument invailed." << mvp::held_type_name(value);
  }
}

// Same handoff as the HID watchdog: queue under the lock, then wake the worker outside it.
void MqttWatchDog::QueueStatePost(const std::string& method) {
  {
    std::lock_guard<std::mutex> lock(_workerMutex);
    _statePosts.push_back(method);
  }
  _heartbeatThread.Wake();
}

void MqttWatchDog::HeartbeatWorker(PeriodicWorker::Round round) {
  // _connectStarted is touched only on the worker thread, so Connect is called at most once.
  if (!_connectStarted) {
    _connectStarted = true;
    std::shared_ptr<ZmMqtt> mqtt;
    {
      std::lock_guard<std::mutex> lock(_workerMutex);
      mqtt = _mqtt;
    }
    if (mqtt) mqtt->Connect(kMinRetrySeconds, kMaxRetrySeconds);
  }
  for (;;) {
    std::string method;
    {
      std::lock_guard<std::mutex> lock(_workerMutex);
      if (_statePosts.empty()) break;
      // Moving leaves an empty string in the front slot, which pop_front then removes.
      method = std::move(_statePosts.front());
      _statePosts.pop_front();
    }
    SendMqttPost(method);
  }
  // A round woken for a report comes between beats.
  if (round != PeriodicWorker::Round::kScheduled) return;
  std::shared_ptr<ZmMqtt> mqtt;
  {
    std::lock_guard<std::mutex> lock(_workerMutex);
    mqtt = _mqtt;
  }
  // Heartbeats are skipped while disconnected. The state posts above go out regardless, and their
  // result is only logged.
  if (mqtt && mqtt->IsConnected()) SendMqttPost("thing.event.heartbeat");
}
