// What the MQTT library tests share: a log sink that keeps every line, the
// configuration of a participant on the test broker, and a plain Paho client
// that publishes raw bytes and records what it hears.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mqtt/async_client.h>

#include "tests/support/child_process.h"
#include "tests/support/mqtt_broker.h"
#include "zm_mqtt/ZmMqtt.h"

namespace mqtttest {

struct LogLine {
  std::string file;
  std::string function;
  int level;
  std::string text;
};

// Installed as the library's sink for the test program's whole life.
class LogCapture {
 public:
  static void Install();
  static std::vector<LogLine> Lines();
  static bool Contains(const std::string& text);
  static bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  static std::size_t CountOf(const std::string& text);

 private:
  static void Sink(const char* file, int line, const char* function, int level, const char* message);
};

ZmConfig ConfigFor(const std::string& participant, const testsupport::MqttBroker& broker);

struct Heard {
  std::string topic;
  std::string payload;
};

class RawClient {
 public:
  RawClient(const testsupport::MqttBroker& broker, const std::string& participant);
  ~RawClient();

  bool connected() const { return connected_; }
  bool Subscribe(const std::string& filter);
  bool Publish(const std::string& topic, const std::string& payload);
  std::vector<Heard> Messages() const;
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<mqtt::async_client> client_;
  bool connected_ = false;
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
};

// A participant on the shared broker, connected, with its handlers installed
// before the connect.
struct Participant {
  explicit Participant(const std::string& id, ZmMqtt::PostHandler post = nullptr,
                       ZmMqtt::RequestHandler request = nullptr);
  std::unique_ptr<ZmMqtt> mqtt;
};

// Waits until the broker has passed a marker publish from `from` to `to`:
// everything `from` published before it has been delivered too.
bool Flush(RawClient& from, RawClient& to, const std::string& markerTopic);

}  // namespace mqtttest
