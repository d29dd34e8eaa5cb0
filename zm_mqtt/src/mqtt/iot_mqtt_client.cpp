#include "mqtt/iot_mqtt_client.h"

#include <MQTTAsync.h>
#include <openssl/crypto.h>

#include <chrono>
#include <exception>
#include <utility>

#include <mqtt/exception.h>
#include <mqtt/message.h>
#include <mqtt/ssl_options.h>

#include "utils/zm_log.h"

namespace {

constexpr const char* kLogFile = "src\\mqtt\\iot_mqtt_client";
constexpr auto kOperationTimeout = std::chrono::seconds(10);
// How often a waiting operation looks whether the client is disconnecting:
// a disconnect does not end operations Paho has not finished yet.
constexpr auto kDisconnectCheck = std::chrono::milliseconds(20);
// A destruction must not wait for a broker that has stopped answering.
constexpr auto kDisconnectWait = std::chrono::milliseconds(500);
// Protocol events and errors only: the most detailed level writes about 85
// lines a second while heartbeating and would push everything else out of
// the recorder's rotating logs within minutes.
constexpr MQTTASYNC_TRACE_LEVELS kTraceLevel = MQTTASYNC_TRACE_PROTOCOL;

void myMQTTAsync_traceCallback(enum MQTTASYNC_TRACE_LEVELS level, char* message) {
  const int logLevel = level < MQTTASYNC_TRACE_ERROR ? 0 : 1;
  ZM_LOG(kLogFile, "myMQTTAsync_traceCallback", logLevel)
      << "level:" << static_cast<int>(level) << " | paho.mqtt.log:" << (message ? message : "");
}

// Paho's network threads are detached: after the last client is destroyed
// they end on their own, and their thread-local TLS state is freed as they
// end. OpenSSL's clean-up at exit frees what that freeing still uses, so a
// host that ends right after destroying its client could crash on its way
// out. OpenSSL's global state is therefore left to the system at exit. This
// has to be said before anything in the process first starts OpenSSL, hence
// at load time.
[[maybe_unused]] const bool kOpenSslKeptUntilExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

MQTTConnectOptions::MQTTConnectOptions() : _options(std::make_shared<mqtt::connect_options>()) {
  _options->set_mqtt_version(MQTTVERSION_3_1);
}

void MQTTConnectOptions::SetUserName(const std::string& userName) { _options->set_user_name(userName); }

void MQTTConnectOptions::SetPassword(const std::string& password) {
  if (!password.empty()) _options->set_password(password);
}

void MQTTConnectOptions::SetSsl(const std::string& trustStore, const std::string& keyStore,
                                const std::string& privateKey, const std::string& privateKeyPassword,
                                const std::string& enabledCipherSuites, bool enableServerCertAuth) {
  mqtt::ssl_options ssl(trustStore, keyStore, privateKey, privateKeyPassword, enabledCipherSuites,
                        enableServerCertAuth);
  // A certificate signed by the trust store's authority is not enough: it
  // must also be made out to the broker we asked for.
  ssl.set_verify(enableServerCertAuth);
  _options->set_ssl(std::move(ssl));
}

void MQTTConnectOptions::SetConnectTimeout(int seconds) { _options->set_connect_timeout(seconds); }

void MQTTConnectOptions::SetKeepAliveInterval(int seconds) {
  _options->set_keep_alive_interval(seconds);
}

void MQTTConnectOptions::SetAutomaticReconnect(bool on, int minSeconds, int maxSeconds) {
  if (on) {
    _options->set_automatic_reconnect(minSeconds, maxSeconds);
  } else {
    _options->set_automatic_reconnect(false);
  }
}

IoTMqttClient::IoTMqttClient(const std::string& serverUri, const std::string& clientId) {
  try {
    // No persistence argument: in-flight messages stay in memory, no files.
    mqttClient = std::make_shared<mqtt::async_client>(serverUri, clientId);
  } catch (const mqtt::exception& error) {
    _initErrorCode = error.get_return_code();
    _initErrorText = error.what();
    ZM_LOG(kLogFile, "IoTMqttClient::IoTMqttClient", 2)
        << "init mqtt exception:" << _initErrorText << " | code: " << _initErrorCode;
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::IoTMqttClient", 3) << "init mqtt exception: unknown error";
  }
}

IoTMqttClient::~IoTMqttClient() {
  Disconnect();
  ClearCallbacks();
}

void IoTMqttClient::SetMessageCallback(MessageHook hook) {
  std::lock_guard<std::mutex> lock(_hookMutex);
  messageHook = std::move(hook);
}

void IoTMqttClient::SetConnectionCallback(ConnectionHook hook) {
  std::lock_guard<std::mutex> lock(_hookMutex);
  connectionHook = std::move(hook);
}

void IoTMqttClient::ClearCallbacks() {
  std::lock_guard<std::mutex> lock(_hookMutex);
  messageHook = nullptr;
  connectionHook = nullptr;
}

std::shared_ptr<mqtt::async_client> IoTMqttClient::Client() const {
  std::lock_guard<std::mutex> lock(_clientMutex);
  return mqttClient;
}

bool IoTMqttClient::AwaitOperation(const mqtt::token_ptr& token) const {
  const auto deadline = std::chrono::steady_clock::now() + kOperationTimeout;
  while (!token->wait_for(kDisconnectCheck)) {
    if (_disconnecting || std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

template <class Call>
void IoTMqttClient::RunHook(const char* function, Call call) {
  try {
    call();
  } catch (const std::exception& exception) {
    ZM_LOG(kLogFile, function, 3) << "callback exception:" << exception.what();
  } catch (...) {
    ZM_LOG(kLogFile, function, 3) << "callback exception: unknown error";
  }
}

void IoTMqttClient::Connect(const MQTTConnectOptions& options, IoTMqttError& error) {
  const std::shared_ptr<mqtt::async_client> client = Client();
  if (!client) {
    error.name = "mqtt.except.init";
    error.code = _initErrorCode;
    error.message = _initErrorText;
    ZM_LOG(kLogFile, "IoTMqttClient::Connect", 2) << "connect fail, init error:" << _initErrorText;
    return;
  }
  MQTTAsync_setTraceLevel(kTraceLevel);
  MQTTAsync_setTraceCallback(&myMQTTAsync_traceCallback);
  try {
    client->set_callback(*this);
    // Bounded by the connect time-out of the options.
    client->connect(options.Options())->wait();
  } catch (const mqtt::exception& exception) {
    error.name = "mqtt.except.connect";
    error.code = exception.get_return_code();
    error.message = exception.what();
    ZM_LOG(kLogFile, "IoTMqttClient::Connect", 2) << "connect exception:" << error.message;
    // The broker answered and refused: users learn it as a lost connection.
    if (error.code > 0) connection_lost(error.message);
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::Connect", 3) << "connect unknown error";
  }
}

bool IoTMqttClient::IsConnect() {
  const std::shared_ptr<mqtt::async_client> client = Client();
  if (!client) {
    ZM_LOG(kLogFile, "IoTMqttClient::IsConnect", 3) << "mqtt client is null";
    return false;
  }
  try {
    return client->is_connected();
  } catch (const mqtt::exception& exception) {
    ZM_LOG(kLogFile, "IoTMqttClient::IsConnect", 2) << "is_connected exception:" << exception.what();
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::IsConnect", 3) << "is_connected unknown error";
  }
  return false;
}

bool IoTMqttClient::PublishMessage(const std::string& topic, const std::string& payload, int qos,
                                   bool retained, IoTMqttError& error) {
  const std::shared_ptr<mqtt::async_client> client = Client();
  if (!client) {
    ZM_LOG(kLogFile, "IoTMqttClient::PublishMessage", 3) << "mqtt client is null";
    return false;
  }
  try {
    if (!AwaitOperation(client->publish(mqtt::make_message(topic, payload, qos, retained)))) {
      throw mqtt::timeout_error();
    }
    return true;
  } catch (const mqtt::exception& exception) {
    error.name = "mqtt.except.publish";
    error.code = exception.get_return_code();
    error.message = exception.what();
    ZM_LOG(kLogFile, "IoTMqttClient::PublishMessage", 3)
        << "publish message exception:" << error.message << " | topic:" << topic
        << " | payload:" << payload;
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::PublishMessage", 3) << "publish_message unknown error";
  }
  return false;
}

bool IoTMqttClient::SubscribeTopicFilter(const std::string& filter, int qos, IoTMqttError& error) {
  const std::shared_ptr<mqtt::async_client> client = Client();
  if (!client) {
    ZM_LOG(kLogFile, "IoTMqttClient::SubscribeTopicFilter", 3) << "mqtt client is null";
    return false;
  }
  try {
    if (!AwaitOperation(client->subscribe(filter, qos))) throw mqtt::timeout_error();
    ZM_LOG(kLogFile, "IoTMqttClient::SubscribeTopicFilter", 1) << "subscribe success: " << filter;
    return true;
  } catch (const mqtt::exception& exception) {
    error.name = "mqtt.except.subscribe";
    error.code = exception.get_return_code();
    error.message = exception.what();
    ZM_LOG(kLogFile, "IoTMqttClient::SubscribeTopicFilter", 3)
        << "subscribe exception:" << error.message << " | topic:" << filter << " | qos:" << qos;
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::SubscribeTopicFilter", 3)
        << "subscribe_topic_filter unknown error";
  }
  return false;
}

void IoTMqttClient::Disconnect() {
  _disconnecting = true;
  std::shared_ptr<mqtt::async_client> client;
  {
    std::lock_guard<std::mutex> lock(_clientMutex);
    client.swap(mqttClient);
  }
  if (!client) return;
  try {
    if (client->is_connected()) client->disconnect()->wait_for(kDisconnectWait);
  } catch (const mqtt::exception& exception) {
    ZM_LOG(kLogFile, "IoTMqttClient::Disconnect", 2) << "disconnect exception:" << exception.what();
  } catch (...) {
    ZM_LOG(kLogFile, "IoTMqttClient::Disconnect", 3) << "disconnect unknown error";
  }
}

void IoTMqttClient::connected(const std::string& cause) {
  ZM_LOG(kLogFile, "IoTMqttClient::connected", 1) << "connected:" << cause;
  std::lock_guard<std::mutex> lock(_hookMutex);
  if (connectionHook) RunHook("IoTMqttClient::connected", [&] { connectionHook(true, cause); });
}

void IoTMqttClient::connection_lost(const std::string& cause) {
  ZM_LOG(kLogFile, "IoTMqttClient::connection_lost", 1) << "connection_lost:" << cause;
  std::lock_guard<std::mutex> lock(_hookMutex);
  if (connectionHook) {
    RunHook("IoTMqttClient::connection_lost", [&] { connectionHook(false, cause); });
  }
}

void IoTMqttClient::message_arrived(mqtt::const_message_ptr message) {
  if (!message) return;
  ZM_LOG(kLogFile, "IoTMqttClient::message_arrived", 0) << "message_arrived:" << message->get_topic();
  std::lock_guard<std::mutex> lock(_hookMutex);
  if (messageHook) {
    RunHook("IoTMqttClient::message_arrived",
            [&] { messageHook(message->get_topic(), message->to_string()); });
  }
}

void IoTMqttClient::delivery_complete(mqtt::delivery_token_ptr /*token*/) {
  ZM_LOG(kLogFile, "IoTMqttClient::delivery_complete", 0) << "delivery_complete";
}
