/*
 * Implements the shared helpers: a log sink installed at static-initialisation time that appends
 * every library log line to a list kept for the whole process, queries that search copies of that
 * list, the ZmConfig that puts a participant on the test broker over TLS with its test password, a
 * plain Paho client that records what it hears, and a connected Participant. The list is never
 * cleared, so several waits count the matching lines before an action and then poll until the
 * count grows. Each raw client operation blocks for at most ten seconds and turns a Paho exception
 * into false.
 */
#include "tests/zm_mqtt/mqtt_test_support.h"

#include <atomic>

namespace mqtttest {
namespace {
// Paho's threads write their trace lines through the library's log until they
// have wound down, which may be while the program's statics are destroyed at
// its end: the captured lines live as long as the process.
struct CapturedLines {
  std::mutex mutex;
  std::vector<LogLine> lines;
};
// Captured() is the only way to reach the list, so it is created on first use, even if Sink runs
// before this file's other globals are initialised.
CapturedLines& Captured() {
  static CapturedLines* const captured = new CapturedLines;
  return *captured;
}
constexpr auto kOperationTimeout = std::chrono::seconds(10);
}  // namespace

// Every line of the program's whole run is kept, from before the first test.
[[maybe_unused]] const bool g_logInstalled = (LogCapture::Install(), true);

void LogCapture::Install() { ZmMqtt::SetLogCallback(&LogCapture::Sink); }

// The source line number is dropped. The file, function and message pointers are copied into
// strings, so the caller's buffers need not outlive the call.
void LogCapture::Sink(const char* file, int /*line*/, const char* function, int level,
                      const char* message) {
  CapturedLines& captured = Captured();
  std::lock_guard<std::mutex> lock(captured.mutex);
  captured.lines.push_back({file, function, level, message});
}

std::vector<LogLine> LogCapture::Lines() {
  CapturedLines& captured = Captured();
  std::lock_guard<std::mutex> lock(captured.mutex);
  // Returns a copy taken under the lock, so callers can iterate over it while Sink keeps appending
  // from Paho's threads.
  return captured.lines;
}

std::size_t LogCapture::CountOf(const std::string& text) {
  std::size_t count = 0;
  for (const LogLine& line : Lines()) {
    // A substring match: a line counts once however often the text appears in it, and an empty
    // text matches every line.
    if (line.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

bool LogCapture::Contains(const std::string& text) { return CountOf(text) > 0; }

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return testsupport::WaitUntil([&] { return Contains(text); }, timeout);
}

// Every participant uses the broker's one client certificate and key; only the client id and the
// password depend on the participant.
ZmConfig ConfigFor(const std::string& participant, const testsupport::MqttBroker& broker) {
  ZmConfig config;
  config.host = broker.uri();
  config.clientId = participant;
  config.password = testsupport::TestPassword(participant);
  config.ssl.trustStore = broker.caFile();
  config.ssl.keyStore = broker.clientCertificate();
  config.ssl.privateKey = broker.clientKey();
  config.ssl.enableServerCertAuth = true;
  return config;
}

RawClient::RawClient(const testsupport::MqttBroker& broker, const std::string& participant)
    : client_(std::make_unique<mqtt::async_client>(broker.uri(), participant + "-raw")) {
  // Runs on Paho's callback thread, which is why it shares the lock with Messages().
  client_->set_message_callback([this](mqtt::const_message_ptr message) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back({message->get_topic(), message->to_string()});
  });
  mqtt::ssl_options ssl(broker.caFile(), broker.clientCertificate(), broker.clientKey(), "", "", true);
  ssl.set_verify(true);
  mqtt::connect_options options;
  options.set_user_name(participant);
  options.set_password(testsupport::TestPassword(participant));
  options.set_ssl(ssl);
  options.set_mqtt_version(MQTTVERSION_3_1_1);
  try {
    // wait_for gives false on time-out, and a refusal throws; either way the constructor returns,
    // and callers check connected().
    connected_ = client_->connect(options)->wait_for(kOperationTimeout);
  } catch (const mqtt::exception&) {
    connected_ = false;
  }
}

RawClient::~RawClient() {
  try {
    // Disconnects only a connected client and swallows the errors, because a destructor must not
    // throw.
    if (client_->is_connected()) client_->disconnect()->wait_for(kOperationTimeout);
  } catch (const mqtt::exception&) {
  }
}

bool RawClient::Subscribe(const std::string& filter) {
  try {
    // Uses QoS 1 and is true only if the broker acknowledges the subscription within the time-out.
    return client_->subscribe(filter, 1)->wait_for(kOperationTimeout);
  } catch (const mqtt::exception&) {
    return false;
  }
}

bool RawClient::Publish(const std::string& topic, const std::string& payload) {
  try {
    // Uses QoS 1 and is not retained: true means the broker acknowledged the publish, not that any
    // subscriber got it.
    return client_->publish(mqtt::make_message(topic, payload, 1, false))->wait_for(kOperationTimeout);
  } catch (const mqtt::exception&) {
    return false;
  }
}

std::vector<Heard> RawClient::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heard_;
}

bool RawClient::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  return testsupport::WaitUntil([&] { return Messages().size() >= count; }, timeout);
}

Participant::Participant(const std::string& id, ZmMqtt::PostHandler post,
                         ZmMqtt::RequestHandler request)
    : mqtt(std::make_unique<ZmMqtt>(ConfigFor(id, testsupport::SharedMqttBroker()))) {
  // The handlers are set before Connect, so a message that arrives just after the subscriptions is
  // not missed.
  if (post) mqtt->SetPostCallback(post);
  if (request) mqtt->SetRequestCallback(request);
  // The subscriptions follow the connect on a worker: wait for the last one.
  const std::string lastFilter = id == "monitor" ? "/iwb/post/#" : "/iwb/post/monitor/#";
  const std::string subscribed = "subscribe success: " + lastFilter;
  // Counted before Connect because the log keeps every earlier participant's success lines, which
  // must not end this wait.
  const std::size_t before = LogCapture::CountOf(subscribed);
  mqtt->Connect(2, 10);
  // The result is ignored: after 15 s the constructor returns anyway, even if this participant's
  // subscription never succeeded.
  testsupport::WaitUntil([&] { return LogCapture::CountOf(subscribed) > before; },
                         std::chrono::seconds(15));
}

bool Flush(RawClient& from, RawClient& to, const std::string& markerTopic) {
  // A counter shared by the whole process makes each marker payload unique, so a marker left over
  // from an earlier Flush cannot end this one.
  static std::atomic<int> sequence{0};
  const std::string marker = "marker-" + std::to_string(sequence.fetch_add(1));
  if (!from.Publish(markerTopic, marker)) return false;
  // Only the payload is matched, not the topic, and `to` must already be subscribed to
  // markerTopic, or the wait runs out after 10 s.
  return testsupport::WaitUntil(
      [&] {
        for (const Heard& heard : to.Messages()) {
          if (heard.payload == marker) return true;
        }
        return false;
      },
      std::chrono::seconds(10));
}

}  // namespace mqtttest
