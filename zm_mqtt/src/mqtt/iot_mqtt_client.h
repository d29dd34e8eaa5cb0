// One Paho client for the request/response client, used synchronously:
// every operation waits for its end, at most the operation time-out, and a
// disconnect ends the waits of other threads at once. Every exception of the
// MQTT library becomes a log line and an error record, and the library's
// callbacks go to two hooks; nothing thrown by a hook reaches the library.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <mqtt/callback.h>
#include <mqtt/async_client.h>
#include <mqtt/connect_options.h>

struct IoTMqttError {
  std::string name;  // "mqtt.except.init", "mqtt.except.connect", ...
  int code = 0;      // the MQTT library's return code
  std::string message;
};

class MQTTConnectOptions {
 public:
  MQTTConnectOptions();
  virtual ~MQTTConnectOptions() = default;

  void SetUserName(const std::string& userName);
  // Empty: no password.
  void SetPassword(const std::string& password);
  // The broker's certificate is checked against the trust store and its name
  // against the host the URI names.
  void SetSsl(const std::string& trustStore, const std::string& keyStore,
              const std::string& privateKey, const std::string& privateKeyPassword,
              const std::string& enabledCipherSuites, bool enableServerCertAuth);
  void SetConnectTimeout(int seconds);
  void SetKeepAliveInterval(int seconds);
  void SetAutomaticReconnect(bool on, int minSeconds, int maxSeconds);

  const mqtt::connect_options& Options() const { return *_options; }

 private:
  std::shared_ptr<mqtt::connect_options> _options;
};

class IoTMqttClient : public mqtt::callback {
 public:
  using MessageHook = std::function<void(const std::string& topic, const std::string& payload)>;
  using ConnectionHook = std::function<void(const bool& connected, const std::string& cause)>;

  // Never throws: a failure leaves the client unusable and is logged.
  IoTMqttClient(const std::string& serverUri, const std::string& clientId);
  ~IoTMqttClient() override;

  IoTMqttClient(const IoTMqttClient&) = delete;
  IoTMqttClient& operator=(const IoTMqttClient&) = delete;

  void SetMessageCallback(MessageHook hook);
  void SetConnectionCallback(ConnectionHook hook);
  // Waits for a hook that is running; no hook is called afterwards.
  void ClearCallbacks();

  void Connect(const MQTTConnectOptions& options, IoTMqttError& error);
  bool IsConnect();
  bool PublishMessage(const std::string& topic, const std::string& payload, int qos, bool retained,
                      IoTMqttError& error);
  bool SubscribeTopicFilter(const std::string& filter, int qos, IoTMqttError& error);
  // Disconnects and releases the Paho client; operations waiting on other
  // threads give up at once and fail cleanly, as do later ones.
  void Disconnect();

  void connected(const std::string& cause) override;
  void connection_lost(const std::string& cause) override;
  void message_arrived(mqtt::const_message_ptr message) override;
  void delivery_complete(mqtt::delivery_token_ptr token) override;

 private:
  std::shared_ptr<mqtt::async_client> Client() const;
  // True when the operation ended within the operation time-out; throws
  // what the library reports for a failed one; false when it is still
  // pending at the time-out or once the client is disconnecting.
  bool AwaitOperation(const mqtt::token_ptr& token) const;
  // Runs a hook so that nothing it throws goes back into the library.
  template <class Call>
  void RunHook(const char* function, Call call);

  mutable std::mutex _clientMutex;
  std::shared_ptr<mqtt::async_client> mqttClient;
  std::atomic<bool> _disconnecting{false};
  int _initErrorCode = 0;
  std::string _initErrorText;
  // Held while a hook runs, so clearing the hooks waits for it.
  std::mutex _hookMutex;
  MessageHook messageHook;
  ConnectionHook connectionHook;
};
