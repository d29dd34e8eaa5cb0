// The MQTT library's cost over TLS to a local mosquitto, each figure beside
// plain Paho doing the same on the same broker in the same run:
//   - Post throughput (QoS 1, each publish waits for the broker's ack);
//   - Call round trip, p50 and p99, answered by a "monitor" participant;
//   - log bytes the library hands its sink per idle connected minute.
//
//   mqtt_bench [idle seconds]     (default 60)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <MQTTAsync.h>
#include <mqtt/async_client.h>

#include "tests/support/mqtt_broker.h"
#include "tests/zm_mqtt/mqtt_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 2000;
constexpr int kCalls = 500;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The values are taken by copy, so sorting leaves the caller's vector in order. The index is
// fraction * count, truncated and capped at the last element: with 500 values, 0.5 gives 250 and
// 0.99 gives 495. The vector must not be empty; main checks this.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[index];
}

// Atomic because main reads the count while the sink adds to it.
std::atomic<long long> g_logBytes{0};
// Only the message text is counted, not the other arguments.
void CountingSink(const char*, int, const char*, int, const char* message) {
  g_logBytes += static_cast<long long>(std::char_traits<char>::length(message));
}

// Plain Paho as a participant would use it without the library.
std::unique_ptr<mqtt::async_client> PlainClient(const testsupport::MqttBroker& broker,
                                                const std::string& user, const std::string& id) {
  auto client = std::make_unique<mqtt::async_client>(broker.uri(), id);
  // TLS with the broker's CA file, client certificate and key; set_verify(true) makes the client
  // check the server.
  mqtt::ssl_options ssl(broker.caFile(), broker.clientCertificate(), broker.clientKey(), "", "", true);
  ssl.set_verify(true);
  mqtt::connect_options options;
  options.set_user_name(user);
  options.set_password(testsupport::TestPassword(user));
  options.set_ssl(ssl);
  // Blocks until the connection is made, so the client is returned ready to publish.
  client->connect(options)->wait();
  return client;
}

// Waits for answers that a plain client's requests get.
class PlainAnswers {
 public:
  // Only the latest topic is kept; the notify comes after the lock is released.
  void Arrived(const std::string& topic) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = topic;
    }
    arrived_.notify_all();
  }
  // Gives false after 10 s; since only the last topic is stored, a waiter sees its answer only if
  // that answer is still the latest arrival.
  bool WaitFor(const std::string& topic) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return last_ == topic; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string last_;
};

// Shows ratio 0 instead of dividing by zero when the plain figure is 0.
void PrintRatio(const char* what, double library, double plain, const char* unit) {
  std::printf("%-28s library %10.1f %s   plain Paho %10.1f %s   ratio %.2f\n", what, library, unit,
              plain, unit, plain > 0 ? library / plain : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // At least 2 seconds, since the idle time is split into two halves; text that is not a number
  // gives 0 and so 2.
  const int idleSeconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  testsupport::MqttBroker& broker = testsupport::SharedMqttBroker();
  if (!broker.running()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  // Set before any library client exists, so all of its log lines are counted.
  ZmMqtt::SetLogCallback(&CountingSink);
  const std::string payload =
      "{\n   \"method\" : \"bench\",\n   \"params\" : {},\n   \"traceId\" : \"1\",\n"
      "   \"version\" : \"1.0.0\"\n}\n";

  // Plain Paho first, with nobody else on the request topics.
  double plainPostsPerSecond = 0;
  std::vector<double> plainRoundTrips;
  {
    auto alice = PlainClient(broker, "alice", "alice-plain");
    const auto start = Clock::now();
    for (int i = 0; i < kPosts; ++i) {
      // Waiting on each publish makes the figure a serial QoS 1 rate: one ack before the next
      // post.
      alice->publish(mqtt::make_message("/iwb/post/alice/bench", payload, 1, false))->wait();
    }
    plainPostsPerSecond = kPosts / Seconds(Clock::now() - start);

    auto monitor = PlainClient(broker, "monitor", "monitor-plain");
    mqtt::async_client* monitorClient = monitor.get();
    // The monitor turns each request topic into the matching response topic and publishes without
    // waiting for the ack.
    monitor->set_message_callback([monitorClient, &payload](mqtt::const_message_ptr message) {
      std::string topic = message->get_topic();
      topic.replace(0, std::string("/iwb/request/").size(), "/iwb/response/");
      monitorClient->publish(mqtt::make_message(topic, payload, 1, false));
    });
    monitor->subscribe("/iwb/request/#", 1)->wait();
    PlainAnswers answers;
    alice->set_message_callback([&](mqtt::const_message_ptr message) { answers.Arrived(message->get_topic()); });
    // Subscribed before the first request, so no answer arrives unheard.
    alice->subscribe("/iwb/response/alice/#", 1)->wait();
    // Ids start at 1 so every call has its own response topic; a timeout ends the series and
    // leaves fewer samples.
    for (int i = 1; i <= kCalls; ++i) {
      const std::string id = std::to_string(i);
      const auto begin = Clock::now();
      alice->publish(mqtt::make_message("/iwb/request/alice/" + id, payload, 1, false))->wait();
      if (!answers.WaitFor("/iwb/response/alice/" + id)) break;
      plainRoundTrips.push_back(Seconds(Clock::now() - begin) * 1e3);
    }
    alice->disconnect()->wait();
    monitor->disconnect()->wait();
  }

  // The library's monitor answers every request with code "000000".
  auto monitor = std::make_unique<ZmMqtt>(mqtttest::ConfigFor("monitor", broker));
  monitor->SetRequestCallback([](const ZmBasic&, const ZmRequest&, ZmResponse& response) {
    response.code = "000000";
  });
  monitor->Connect(2, 10);
  ZmMqtt alice(mqtttest::ConfigFor("alice", broker));
  alice.Connect(2, 10);
  // The subscriptions follow the connects: the first answered call shows them made.
  ZmResponse warmUp;
  bool answered = false;
  // Up to five calls; the first answered one ends the loop.
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    answered = alice.Call({"0", "1.0.0", ""}, {"bench", ""}, warmUp);
  }
  if (!answered) {
    std::fprintf(stderr, "the library did not connect\n");
    return 1;
  }
  const auto postStart = Clock::now();
  // Post's result is not checked; the time covers all 2000 calls.
  for (int i = 0; i < kPosts; ++i) alice.Post({"1", "1.0.0", ""}, {"bench", ""});
  const double libraryPostsPerSecond = kPosts / Seconds(Clock::now() - postStart);

  std::vector<double> libraryRoundTrips;
  // A failed Call ends the series early, leaving fewer samples.
  for (int i = 0; i < kCalls; ++i) {
    ZmResponse response;
    const auto begin = Clock::now();
    if (!alice.Call({"1", "1.0.0", ""}, {"bench", ""}, response)) break;
    libraryRoundTrips.push_back(Seconds(Clock::now() - begin) * 1e3);
  }

  std::printf("mqtt_bench: TLS to mosquitto on 127.0.0.1, QoS 1\n");
  PrintRatio("Post throughput", libraryPostsPerSecond, plainPostsPerSecond, "/s");
  // Percentile needs values, so percentiles are printed only when both sides have samples.
  if (!libraryRoundTrips.empty() && !plainRoundTrips.empty()) {
    PrintRatio("Call round trip p50", Percentile(libraryRoundTrips, 0.5),
               Percentile(plainRoundTrips, 0.5), "ms");
    PrintRatio("Call round trip p99", Percentile(libraryRoundTrips, 0.99),
               Percentile(plainRoundTrips, 0.99), "ms");
  }

  // Idle: the library's own trace level, then Paho's most detailed one (the
  // level the library once used) for the same time.
  monitor.reset();
  // Each half gets half the idle time: 60 gives 30 s each.
  const auto idle = std::chrono::seconds(idleSeconds) / 2;
  const long long before = g_logBytes.load();
  std::this_thread::sleep_for(idle);
  // Scaled to one minute: 1500 bytes in 30 s give 3000.
  const double perMinute = (g_logBytes.load() - before) * 60.0 / Seconds(idle);
  MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_MAXIMUM);
  const long long beforeMaximum = g_logBytes.load();
  std::this_thread::sleep_for(idle);
  const double maximumPerMinute = (g_logBytes.load() - beforeMaximum) * 60.0 / Seconds(idle);
  std::printf("%-28s library %10.0f B    most detailed trace %10.0f B\n",
              "log bytes per idle minute", perMinute, maximumPerMinute);
  return 0;
}
