/*
 * Turns the public calls into MQTT messages, and incoming messages back into handler calls. Topics
 * have the form /iwb/<type>/<participant>/<name>, where type is post, request or response, and
 * payloads are JSON object envelopes. Incoming posts and requests are parsed on the client's
 * callback thread and passed to the pool as plain records. Responses are matched there to waiting
 * Calls through awaitedResponses and pendingResponses under pendingMutex. Teardown disconnects
 * first, then clears the hooks, drains the pool and only then frees the client.
 */
#include "zm/zm_mqtt_impl.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

#include "utils/zm_log.h"

namespace {

constexpr const char* kLogFile = "src\\zm\\zm_mqtt_impl";
constexpr int kQos = 1;
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kKeepAliveSeconds = 30;
constexpr int kMinRetrySeconds = 2;
constexpr auto kCallTimeout = std::chrono::seconds(6);
constexpr const char* kMonitorId = "monitor";
constexpr const char* kSuccessCode = "000000";
constexpr const char* kTimeoutCode = "170004";

// Empty pieces count, but for one trailing empty piece.
std::vector<std::string> SplitTopic(const std::string& topic) {
  // A leading slash gives an empty first piece: "/iwb/request/app/7" yields "", "iwb", "request",
  // "app", "7", the five pieces MessageCallback accepts; "a//b/" yields "a", "", "b".
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = topic.find('/', start);
    if (slash == std::string::npos) break;
    pieces.push_back(topic.substr(start, slash - start));
    start = slash + 1;
  }
  if (start < topic.size()) pieces.push_back(topic.substr(start));
  return pieces;
}

std::string StyledText(const Json::Value& value) { return Json::StyledWriter().write(value); }

// Deeper nesting than any envelope needs is refused as unparsable; the
// reader would otherwise throw out of its recursion, on the MQTT thread.
constexpr int kMaxJsonDepth = 100;

// What jsoncpp's reader made of the text, also when it failed part way:
// "[1,2" gives [1,2], "abc" gives null.
bool ParseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  builder.settings_["stackLimit"] = kMaxJsonDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // No error text is collected; callers learn only success or failure.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

// Any JSON text may arrive: the root and every member are checked for their
// type before they are read.
const Json::Value* Member(const Json::Value& envelope, const char* key) {
  if (!envelope.isObject()) return nullptr;
  // Null when the key is absent, so callers treat missing and wrongly typed members alike.
  return envelope.find(key, key + std::strlen(key));
}

std::string StringMember(const Json::Value& envelope, const char* key) {
  const Json::Value* member = Member(envelope, key);
  // A missing or non-string member, such as "traceId": 5, reads as an empty string.
  return member != nullptr && member->isString() ? member->asString() : std::string();
}

std::string ObjectMemberText(const Json::Value& envelope, const char* key) {
  const Json::Value* member = Member(envelope, key);
  // Only an object is kept, rewritten in styled form; an array, string or null member reads as
  // empty text.
  return member != nullptr && member->isObject() ? StyledText(*member) : std::string();
}

ZmBasic ReadBasic(const Json::Value& envelope, const std::string& origin) {
  // appId is the origin taken from the topic; no such field of the envelope is read.
  return {StringMember(envelope, "traceId"), StringMember(envelope, "version"), origin};
}

ZmRequest ReadRequest(const Json::Value& envelope) {
  return {StringMember(envelope, "method"), ObjectMemberText(envelope, "params")};
}

// Example: requester "cam1" and id "7" give "cam1#7"; Call and HandleResponse build the same key,
// one from the client id, the other from the response topic.
std::string ResponseKey(const std::string& requester, const std::string& requestId) {
  return requester + "#" + requestId;
}

}  // namespace

// The hooks capture this, so they must be cleared before the members they use go away, which the
// destructor does.
ZmMqttImpl::ZmMqttImpl(const ZmConfig& configuration)
    : config(configuration),
      client(std::make_unique<IoTMqttClient>(config.host, config.clientId)),
      pool(std::make_shared<ThreadPool>(2, 4)) {
  client->SetMessageCallback(
      [this](const std::string& topic, const std::string& payload) { MessageCallback(topic, payload); });
  client->SetConnectionCallback(
      [this](const bool& connected, const std::string& /*cause*/) { OnConnectionStatus(connected); });
}

ZmMqttImpl::~ZmMqttImpl() {
  // Disconnecting first makes a publish still waiting in a pool task give up at once, so draining
  // the pool below does not sit out its operation time-out.
  client->Disconnect();
  // Waits for a callback that is inside; none enters afterwards.
  client->ClearCallbacks();
  // Running tasks finish (and may still try to publish) before the client goes.
  pool.reset();
  // Released last, once no hook or task can reach it.
  client.reset();
}

void ZmMqttImpl::Connect(int minRetrySeconds, int maxRetrySeconds) {
  // Example: Connect(0, 1) retries every 2 to 2 seconds; the minimum is raised to 2 and the
  // maximum never falls below it.
  const int minimum = std::max(minRetrySeconds, kMinRetrySeconds);
  const int maximum = std::max(maxRetrySeconds, minimum);
  MQTTConnectOptions options;
  options.SetUserName(config.clientId);
  options.SetPassword(config.password);
  options.SetSsl(config.ssl.trustStore, config.ssl.keyStore, config.ssl.privateKey,
                 config.ssl.privateKeyPassword, config.ssl.enabledCipherSuites,
                 config.ssl.enableServerCertAuth);
  options.SetConnectTimeout(kConnectTimeoutSeconds);
  options.SetKeepAliveInterval(kKeepAliveSeconds);
  options.SetAutomaticReconnect(true, minimum, maximum);
  IoTMqttError error;
  // Blocks for the first attempt; the error record is not used, as a refusal reaches users through
  // OnConnectionStatus and the state through IsConnected.
  client->Connect(options, error);
  ZM_LOG(kLogFile, "ZmMqttImpl::Connect", 1) << "mqtt connect start, host: " << config.host;
}

bool ZmMqttImpl::IsConnected() { return client->IsConnect(); }

void ZmMqttImpl::SetPostCallback(const ZmMqtt::PostHandler& handler) {
  std::lock_guard<std::mutex> lock(_handlerMutex);
  postCallback = handler;
}

void ZmMqttImpl::SetRequestCallback(const ZmMqtt::RequestHandler& handler) {
  std::lock_guard<std::mutex> lock(_handlerMutex);
  _serviceCallback = handler;
}

void ZmMqttImpl::OnConnectionStatus(bool connected) {
  // Runs from the client's connection hooks; subscribing waits for each operation, so it goes to a
  // worker, on every connected event including reconnects.
  if (connected) pool->Commit([this] { Subscribe(); });
  if (config.statusCallback) {
    // The status callback also runs on a worker, so it may run alongside handlers or the
    // subscription.
    pool->Commit([this, connected] { config.statusCallback(connected); });
  }
}

void ZmMqttImpl::Subscribe() {
  // The participant named monitor receives every request and post; any other receives only those
  // the monitor sends, plus responses addressed to itself.
  const bool monitor = config.clientId == kMonitorId;
  const std::string filters[] = {
      monitor ? "/iwb/request/#" : "/iwb/request/monitor/#",
      "/iwb/response/" + config.clientId + "/#",
      monitor ? "/iwb/post/#" : "/iwb/post/monitor/#",
  };
  for (const std::string& filter : filters) {
    IoTMqttError error;
    // Stops at the first failure; the remaining filters wait for the next connected event.
    if (!client->SubscribeTopicFilter(filter, kQos, error)) {
      ZM_LOG(kLogFile, "ZmMqttImpl::Subscribe", 1) << "Subscribe failed, topic:" << filter;
      return;
    }
  }
}

bool ZmMqttImpl::Publish(const std::string& topic, const std::string& payload,
                         const std::string& traceId) {
  // A disconnected client fails at once instead of waiting on a publish.
  if (!client->IsConnect()) {
    ZM_LOG(kLogFile, "ZmMqttImpl::Publish", 2)
        << "publish topic failed, mqtt is not connect, topic: " << topic;
    return false;
  }
  IoTMqttError error;
  if (client->PublishMessage(topic, payload, kQos, false, error)) {
    ZM_LOG(kLogFile, "ZmMqttImpl::Publish", 1)
        << "publish success topic:" << topic << " | traceId:" << traceId;
    ZM_LOG(kLogFile, "ZmMqttImpl::Publish", 0) << "payload:" << payload;
    return true;
  }
  ZM_LOG(kLogFile, "ZmMqttImpl::Publish", 2)
      << "publish topic failed topic:" << topic << " | traceId:" << traceId;
  ZM_LOG(kLogFile, "ZmMqttImpl::Publish", 0) << "payload:" << payload;
  return false;
}

std::string ZmMqttImpl::BuildParams(const ZmBasic& basic, const ZmRequest& request) {
  Json::Value envelope(Json::objectValue);
  envelope["method"] = request.method;
  envelope["traceId"] = basic.traceId;
  envelope["version"] = basic.version;
  Json::Value params;
  // Empty params become {}; unparsable text keeps what ParseJson made of it, so the message is
  // still sent.
  if (request.params.empty()) {
    params = Json::Value(Json::objectValue);
  } else if (!ParseJson(request.params, params)) {
    ZM_LOG(kLogFile, "ZmMqttImpl::BuildParams", 0) << "parse params failed";
  }
  envelope["params"] = params;
  return StyledText(envelope);
}

// Ids count from 1 per instance; the buffer holds any int64 in decimal with its sign and
// terminator.
std::string ZmMqttImpl::NextRequestId() {
  std::int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(requestIdMutex);
    id = ++requestId;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, id);
  return text;
}

bool ZmMqttImpl::Post(const ZmBasic& basic, const ZmRequest& request) {
  // Posts are named by method: client cam1 posting "open" uses /iwb/post/cam1/open.
  const std::string topic = "/iwb/post/" + config.clientId + "/" + request.method;
  return Publish(topic, BuildParams(basic, request), basic.traceId);
}

bool ZmMqttImpl::CallAsync(const ZmBasic& basic, const ZmRequest& request) {
  // Requests are named by a fresh id, with the method in the envelope; no key is awaited here, so
  // StoreResponse drops the answer.
  const std::string topic = "/iwb/request/" + config.clientId + "/" + NextRequestId();
  return Publish(topic, BuildParams(basic, request), basic.traceId);
}

bool ZmMqttImpl::Call(const ZmBasic& basic, const ZmRequest& request, ZmResponse& response) {
  const std::string id = NextRequestId();
  const std::string key = ResponseKey(config.clientId, id);
  const std::string topic = "/iwb/request/" + config.clientId + "/" + id;
  // Awaited before the publish: an answer may come back before it returns.
  AwaitResponse(key);
  // The deadline starts before the publish, so the publish counts against the 6 s.
  const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  if (!Publish(topic, BuildParams(basic, request), basic.traceId)) {
    GiveUpResponse(key);
    return false;
  }
  std::unique_lock<std::mutex> lock(pendingMutex);
  // The predicate covers spurious wake-ups and notifications for other keys, since one condition
  // serves every Call.
  pendingArrived.wait_until(lock, deadline, [&] { return pendingResponses.count(key) != 0; });
  lock.unlock();
  // code keeps what the answer carried; a missing code reads as empty and so counts as failure.
  if (TakeResponse(key, response)) return response.code == kSuccessCode;
  GiveUpResponse(key);
  // It may have come between the wait and the give-up.
  if (TakeResponse(key, response)) return response.code == kSuccessCode;
  // message and data keep what the caller passed in.
  response.code = kTimeoutCode;
  return false;
}

void ZmMqttImpl::AwaitResponse(const std::string& key) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  // Only awaited keys are stored, so an answer is kept only while its Call is still in progress.
  awaitedResponses.insert(key);
}

bool ZmMqttImpl::TakeResponse(const std::string& key, ZmResponse& response) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  const auto found = pendingResponses.find(key);
  if (found == pendingResponses.end()) return false;
  response.code = found->second.code;
  response.message = found->second.message;
  response.data = found->second.data;
  pendingResponses.erase(found);
  // Taking also ends the wait, leaving no entry for the key in either set.
  awaitedResponses.erase(key);
  return true;
}

void ZmMqttImpl::GiveUpResponse(const std::string& key) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  awaitedResponses.erase(key);
}

void ZmMqttImpl::StoreResponse(const std::string& key, const ZmResponse& response) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    // Late answers, duplicates after a take and answers to CallAsync all end here.
    if (awaitedResponses.count(key) == 0) {
      ZM_LOG(kLogFile, "ZmMqttImpl::StoreResponse", 0) << "no call awaits response: " << key;
      return;
    }
    // A second answer arriving before the take overwrites the first.
    pendingResponses[key] = response;
  }
  // Notified after unlocking, so the woken Call can take the lock at once.
  pendingArrived.notify_all();
}

void ZmMqttImpl::MessageCallback(const std::string& topic, const std::string& payload) {
  const std::vector<std::string> levels = SplitTopic(topic);
  if (levels.size() != 5) {
    ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 2)
        << "splits size error: " << levels.size() << " | topic: " << topic;
    return;
  }
  const std::string& type = levels[2];
  const std::string& origin = levels[3];
  // Own posts and requests come back through the monitor's wildcard filters and are skipped; a
  // response addressed to this participant carries its own id at this level and must pass.
  if (origin == config.clientId && type != "response") {
    ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 0)
        << "self pub: " << origin << " | topic: " << topic;
    return;
  }
  Json::Value envelope;
  // Only an object is an envelope; any other JSON text is as unusable as
  // one that does not parse.
  const bool parsed = ParseJson(payload, envelope) && envelope.isObject();
  ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 1)
      << "recv topic:" << topic << " | traceId:" << (parsed ? StringMember(envelope, "traceId") : "");
  ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 0) << "payload:" << payload;
  if (!parsed) {
    ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 2) << "parse json fail: " << payload;
    return;
  }
  // The envelope is read here, so the tasks carry only plain records.
  if (type == "request") {
    // The request id from the topic goes along so the answer is published under the same id.
    pool->Commit([this, id = levels[4], basic = ReadBasic(envelope, origin),
                  request = ReadRequest(envelope)] { DoRequest(id, basic, request); });
  } else if (type == "response") {
    // Handled inline, since storing only holds pendingMutex briefly and a Call may be waiting for
    // it.
    HandleResponse(origin, levels[4], envelope);
  } else if (type == "post") {
    pool->Commit([this, basic = ReadBasic(envelope, origin), request = ReadRequest(envelope)] {
      HandlePost(basic, request);
    });
  } else {
    ZM_LOG(kLogFile, "ZmMqttImpl::MessageCallback", 2) << "type do match: " << type;
  }
}

void ZmMqttImpl::HandleResponse(const std::string& requester, const std::string& id,
                                const Json::Value& envelope) {
  ZmResponse response;
  response.code = StringMember(envelope, "code");
  response.message = StringMember(envelope, "message");
  response.data = ObjectMemberText(envelope, "data");
  StoreResponse(ResponseKey(requester, id), response);
}

void ZmMqttImpl::HandlePost(const ZmBasic& basic, const ZmRequest& request) {
  ZmMqtt::PostHandler handler;
  {
    std::lock_guard<std::mutex> lock(_handlerMutex);
    handler = postCallback;
  }
  if (!handler) return;
  // Called on a copy outside the lock, so SetPostCallback is never blocked by a running handler,
  // and a handler replaced meanwhile still finishes this call.
  handler(basic, request);
}

void ZmMqttImpl::DoRequest(const std::string& id, const ZmBasic& basic,
                           const ZmRequest& request) {
  ZmMqtt::RequestHandler handler;
  {
    std::lock_guard<std::mutex> lock(_handlerMutex);
    handler = _serviceCallback;
  }
  if (!handler) {
    ZM_LOG(kLogFile, "ZmMqttImpl::DoRequest", 2) << "_serviceCallback is null";
    // No answer is sent, so the requester's Call times out with 170004.
    return;
  }
  // Unless the handler changes them, the answer carries code "170000" and message and data "null".
  ZmResponse response;
  handler(basic, request, response);

  Json::Value data;
  // Data that does not parse is sent as whatever the reader made of it.
  if (!ParseJson(response.data, data)) {
    ZM_LOG(kLogFile, "ZmMqttImpl::DoRequest", 2) << "parse data failed";
  }
  Json::Value answer(Json::objectValue);
  answer["code"] = response.code;
  answer["data"] = data;
  answer["message"] = response.message;
  answer["traceId"] = basic.traceId;
  answer["version"] = basic.version;
  // Addressed to the requester from the request topic with the request's id, so the requester's
  // key matches; the publish result is not used.
  const std::string topic = "/iwb/response/" + basic.appId + "/" + id;
  Publish(topic, StyledText(answer), basic.traceId);
}
