// A participant of the request/response protocol over MQTT: posts (one-way),
// calls (a request that expects a response) and the handlers of the posts and
// requests that other participants send. Everything that crosses the library
// boundary is a standard-library type, copied by value.
//
// Order of use: SetLogCallback (once per process), constructor, the handlers,
// Connect, then Post / Call / CallAsync / IsConnected, and the destructor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zm_mqtt/log_callback.h"
#include "zm_mqtt/zm_mqtt_export.h"

struct ZmSslOptions {
  std::string trustStore;  // CA certificate file
  std::string keyStore;    // client certificate file
  std::string privateKey;  // client key file
  std::string privateKeyPassword;
  std::string enabledCipherSuites;
  bool enableServerCertAuth = true;
};

struct ZmConfig {
  std::string host;      // broker URI: "ssl://address:port"
  std::string clientId;  // participant id, MQTT client id and user name
  std::string password;  // never logged
  ZmSslOptions ssl;
  std::function<void(bool)> statusCallback;  // may be empty
};

struct ZmBasic {
  std::string traceId;
  std::string version;
  // On receipt: the participant that started the exchange.
  std::string appId;
};

struct ZmRequest {
  std::string method;
  std::string params;  // JSON text
};

struct ZmResponse {
  std::string code = "170000";  // "000000": success
  std::string message = "null";
  std::string data = "null";  // JSON text
};

class ZmMqttImpl;

class ZM_MQTT_EXPORT ZmMqtt {
 public:
  using PostHandler = std::function<void(const ZmBasic&, const ZmRequest&)>;
  using RequestHandler = std::function<void(const ZmBasic&, const ZmRequest&, ZmResponse&)>;

  // Does not connect.
  explicit ZmMqtt(const ZmConfig& config);
  // Disconnects, lets running handlers finish and drops queued ones.
  ~ZmMqtt();

  ZmMqtt(const ZmMqtt&) = delete;
  ZmMqtt& operator=(const ZmMqtt&) = delete;

  // Blocks for the first attempt (at most the connect time-out); afterwards
  // the connection is kept up by reconnecting every minRetrySeconds (at
  // least 2) to maxRetrySeconds. Success shows in IsConnected and the
  // status callback.
  void Connect(int minRetrySeconds, int maxRetrySeconds);
  bool IsConnected();

  // True when the broker accepted the post.
  bool Post(const ZmBasic& basic, const ZmRequest& request);
  // Waits up to 6 s; true only for an answer with code "000000". An answer
  // with another code fills response; no answer sets its code to "170004";
  // a publish that fails leaves it untouched.
  bool Call(const ZmBasic& basic, const ZmRequest& request, ZmResponse& response);
  // True when the broker accepted the request; the answer is not kept.
  bool CallAsync(const ZmBasic& basic, const ZmRequest& request);

  // Handlers run on the library's workers, two of them possibly at once.
  void SetPostCallback(const PostHandler& handler);
  void SetRequestCallback(const RequestHandler& handler);

  // The library-wide log sink; null (the default) logs nothing.
  static void SetLogCallback(const LogCallback& sink);

 private:
  std::unique_ptr<ZmMqttImpl> _impl;
};
