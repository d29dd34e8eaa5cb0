// Connecting over TLS with a client certificate and a password: who gets in,
// what a refusal looks like, a broker restart, and what the log never holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <mqtt/message.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "mqtt/iot_mqtt_client.h"
#include "tests/zm_mqtt/mqtt_test_support.h"

using mqtttest::LogCapture;
using testsupport::MqttBroker;
using testsupport::SharedMqttBroker;
using testsupport::WaitUntil;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// The states a status callback reported, in order.
class StatusLog {
 public:
  std::function<void(bool)> Callback() {
    return [this](bool connected) {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(connected);
    };
  }
  std::vector<bool> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  bool WaitFor(std::vector<bool> expected) {
    return WaitUntil([&] { return States() == expected; }, kWait);
  }

 private:
  std::mutex mutex_;
  std::vector<bool> states_;
};

TEST(ZmMqttConnection, OnlyTheRightCertificatesAndPasswordGetIn) {
  MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  MqttBroker wrongName({{"alice", testsupport::TestPassword("alice")}},
                       MqttBroker::ServerCertificate::kWrongName);
  ASSERT_TRUE(wrongName.running());

  struct Case {
    const char* name;
    ZmConfig config;
    bool connects;
  };
  ZmConfig right = mqtttest::ConfigFor("alice", broker);
  ZmConfig otherHost = mqtttest::ConfigFor("alice", wrongName);
  otherHost.ssl.trustStore = wrongName.caFile();
  ZmConfig unknownAuthority = right;
  unknownAuthority.ssl.trustStore = broker.otherCaFile();
  ZmConfig wrongPassword = right;
  wrongPassword.password = "not-" + right.password;
  const Case cases[] = {
      {"right certificate and password", right, true},
      {"certificate made out to another host", otherHost, false},
      {"certificate of an unknown authority", unknownAuthority, false},
      {"wrong password", wrongPassword, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusLog status;
    ZmConfig config = c.config;
    config.statusCallback = status.Callback();
    ZmMqtt mqtt(config);
    mqtt.Connect(2, 10);
    EXPECT_EQ(mqtt.IsConnected(), c.connects);
    if (c.connects) {
      EXPECT_TRUE(status.WaitFor({true}));
    }
  }
}

TEST(ZmMqttConnection, RefusalsFillTheErrorRecord) {
  MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  MQTTConnectOptions options;
  options.SetUserName("alice");
  options.SetPassword("wrong");
  options.SetSsl(broker.caFile(), broker.clientCertificate(), broker.clientKey(), "", "", true);
  options.SetConnectTimeout(10);
  options.SetAutomaticReconnect(false, 2, 2);

  IoTMqttClient refused(broker.uri(), "alice");
  std::atomic<int> losses{0};
  refused.SetConnectionCallback([&](const bool& connected, const std::string&) {
    if (!connected) ++losses;
  });
  IoTMqttError error;
  refused.Connect(options, error);
  EXPECT_EQ(error.name, "mqtt.except.connect");
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(losses.load(), 1);

  IoTMqttClient badScheme("nonsense://127.0.0.1:1", "alice");
  IoTMqttError initError;
  badScheme.Connect(options, initError);
  EXPECT_EQ(initError.name, "mqtt.except.init");
  EXPECT_EQ(initError.code, -14);
  EXPECT_TRUE(LogCapture::Contains("connect fail, init error:"));
  EXPECT_FALSE(badScheme.IsConnect());
  IoTMqttError publishError;
  EXPECT_FALSE(badScheme.PublishMessage("/iwb/post/alice/x", "{}", 1, false, publishError));
}

TEST(ZmMqttConnection, ABrokerRestartIsReportedAndSubscriptionsComeBack) {
  MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  StatusLog status;
  std::atomic<int> posts{0};
  ZmConfig config = mqtttest::ConfigFor("alice", broker);
  config.statusCallback = status.Callback();
  ZmMqtt alice(config);
  alice.SetPostCallback([&](const ZmBasic&, const ZmRequest&) { ++posts; });
  alice.Connect(2, 3);
  ASSERT_TRUE(status.WaitFor({true}));

  const std::string subscribedLine = "subscribe success: /iwb/post/monitor/#";
  const std::size_t subscribedBefore = LogCapture::CountOf(subscribedLine);
  ASSERT_TRUE(broker.Stop());
  ASSERT_TRUE(status.WaitFor({true, false}));
  EXPECT_FALSE(alice.IsConnected());
  ASSERT_TRUE(broker.Restart());
  ASSERT_TRUE(status.WaitFor({true, false, true}));
  // The broker keeps no subscriptions: only alice's own re-subscription
  // brings monitor's posts to it.
  ASSERT_TRUE(WaitUntil([&] { return LogCapture::CountOf(subscribedLine) > subscribedBefore; }, kWait));
  mqtttest::RawClient monitor(broker, "monitor");
  ASSERT_TRUE(monitor.Publish("/iwb/post/monitor/ping", R"({"method":"ping"})"));
  EXPECT_TRUE(WaitUntil([&] { return posts.load() > 0; }, kWait));
}

TEST(ZmMqttConnection, ThePasswordNeverReachesTheLog) {
  MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  {
    ZmMqtt alice(mqtttest::ConfigFor("alice", broker));
    alice.Connect(2, 10);
    ASSERT_TRUE(alice.IsConnected());
    EXPECT_TRUE(alice.Post({"p1", "1.0.0", ""}, {"m", ""}));
    ZmConfig wrong = mqtttest::ConfigFor("bob", broker);
    wrong.password = "Wr0ngButSecret";
    ZmMqtt bob(wrong);
    bob.Connect(2, 10);
  }
  const std::vector<mqtttest::LogLine> lines = LogCapture::Lines();
  // The library's trace is on: the Paho lines are there.
  bool traced = false;
  for (const mqtttest::LogLine& line : lines) {
    if (line.text.find("paho.mqtt.log:") != std::string::npos) traced = true;
    EXPECT_EQ(line.text.find(testsupport::TestPassword("alice")), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("Wr0ngButSecret"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(traced);
}

TEST(ZmMqttConnection, DestructionRightAfterAConnectDoesNotWaitOutPendingOperations) {
  MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  // The subscriptions of a connect are under way for a moment after it; each
  // round destroys the client in that moment. A pending operation would hold
  // the destruction for the whole operation time-out (10 s).
  constexpr auto kFarBelowTheOperationTimeout = std::chrono::seconds(5);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto alice = std::make_unique<ZmMqtt>(mqtttest::ConfigFor("alice", broker));
    alice->Connect(2, 10);
    ASSERT_TRUE(alice->IsConnected());
    const auto start = std::chrono::steady_clock::now();
    alice.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFarBelowTheOperationTimeout);
  }
}

TEST(ZmMqttConnection, WhatAHookThrowsStaysInTheWrapper) {
  IoTMqttClient client("tcp://127.0.0.1:1", "alice");
  client.SetMessageCallback([](const std::string&, const std::string& payload) {
    throw std::runtime_error("hook refused " + payload);
  });
  client.SetConnectionCallback([](const bool&, const std::string& cause) {
    throw std::runtime_error("hook refused " + cause);
  });
  client.message_arrived(mqtt::make_message("/iwb/post/monitor/m", "payload-1"));
  client.connected("cause-2");
  client.connection_lost("cause-3");
  for (const char* what : {"hook refused payload-1", "hook refused cause-2", "hook refused cause-3"}) {
    SCOPED_TRACE(what);
    bool logged = false;
    for (const mqtttest::LogLine& line : LogCapture::Lines()) {
      if (line.text == std::string("callback exception:") + what) logged = line.level == 3;
    }
    EXPECT_TRUE(logged);
  }
}

// A thread that has used TLS, like Paho's network threads, and that the
// exit handlers let end, as a host's end can overtake Paho's detached threads.
class LateEndingTlsThread {
 public:
  static void Start() {
    thread_ = std::thread([] {
      unsigned char bytes[16];
      RAND_bytes(bytes, sizeof bytes);  // gives the thread OpenSSL state of its own
      std::unique_lock<std::mutex> lock(mutex_);
      usedTls_ = true;
      changed_.notify_all();
      changed_.wait(lock, [] { return released_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [] { return usedTls_; });
  }
  static void EndAtExit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // OpenSSL torn down under the thread refuses any further start.
    if (OPENSSL_init_crypto(0, nullptr) != 1) _exit(3);
  }

 private:
  static inline std::thread thread_;
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool usedTls_ = false;
  static inline bool released_ = false;
};

TEST(ZmMqttConnectionDeathTest, AHostEndingBeforeTheNetworkThreadsHaveEndedExitsCleanly) {
  // Exit handlers run in the reverse order of their registration: this one,
  // registered before the thread first uses OpenSSL, runs after anything
  // OpenSSL registers then. Under the sanitizers, thread state OpenSSL lost
  // track of is reported as a leak, which fails the exit as well.
  EXPECT_EXIT(
      {
        std::atexit(&LateEndingTlsThread::EndAtExit);
        LateEndingTlsThread::Start();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
