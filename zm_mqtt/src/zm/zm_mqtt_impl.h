// The protocol behind ZmMqtt: topics, envelopes, request ids, the table of
// answers that calls wait for, and the dispatch of what arrives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "mqtt/iot_mqtt_client.h"
#include "utils/threadpool.h"
#include "zm_mqtt/ZmMqtt.h"

class ZmMqttImpl {
 public:
  explicit ZmMqttImpl(const ZmConfig& config);
  ~ZmMqttImpl();

  ZmMqttImpl(const ZmMqttImpl&) = delete;
  ZmMqttImpl& operator=(const ZmMqttImpl&) = delete;

  void Connect(int minRetrySeconds, int maxRetrySeconds);
  bool IsConnected();
  bool Post(const ZmBasic& basic, const ZmRequest& request);
  bool Call(const ZmBasic& basic, const ZmRequest& request, ZmResponse& response);
  bool CallAsync(const ZmBasic& basic, const ZmRequest& request);
  void SetPostCallback(const ZmMqtt::PostHandler& handler);
  void SetRequestCallback(const ZmMqtt::RequestHandler& handler);

  // The envelope of a request or post, as the wire carries it.
  static std::string BuildParams(const ZmBasic& basic, const ZmRequest& request);

  // What the connection hands over for each message that arrives; also the
  // way in for inputs that do not come through a broker.
  void MessageCallback(const std::string& topic, const std::string& payload);

 private:
  void OnConnectionStatus(bool connected);
  void Subscribe();
  bool Publish(const std::string& topic, const std::string& payload, const std::string& traceId);
  std::string NextRequestId();

  void HandleResponse(const std::string& requester, const std::string& id,
                      const Json::Value& envelope);
  void HandlePost(const ZmBasic& basic, const ZmRequest& request);
  // basic.appId is the requester.
  void DoRequest(const std::string& id, const ZmBasic& basic, const ZmRequest& request);

  // Only answers a Call waits for are kept; others are dropped on arrival.
  void AwaitResponse(const std::string& key);
  bool TakeResponse(const std::string& key, ZmResponse& response);
  void GiveUpResponse(const std::string& key);
  void StoreResponse(const std::string& key, const ZmResponse& response);

  ZmConfig config;
  std::unique_ptr<IoTMqttClient> client;
  std::shared_ptr<ThreadPool> pool;

  std::mutex _handlerMutex;
  ZmMqtt::RequestHandler _serviceCallback;
  ZmMqtt::PostHandler postCallback;

  std::mutex pendingMutex;
  std::condition_variable pendingArrived;
  std::set<std::string> awaitedResponses;
  std::map<std::string, ZmResponse> pendingResponses;

  std::mutex requestIdMutex;
  std::int64_t requestId = 0;
};
