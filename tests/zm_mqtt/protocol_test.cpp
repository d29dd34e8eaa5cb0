// The request/response protocol on a real broker: the bytes and topics that
// leave a participant, what each participant hears of raw publishes, and
// calls with their answers, time-outs and request ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/zm_mqtt/mqtt_test_support.h"

using mqtttest::Heard;
using mqtttest::LogCapture;
using mqtttest::Participant;
using mqtttest::RawClient;
using testsupport::SharedMqttBroker;
using testsupport::WaitUntil;

namespace {

constexpr auto kWait = std::chrono::seconds(15);

// One delivery to a post handler, copied so it outlives the callback's arguments.
struct Received {
  ZmBasic basic;
  ZmRequest request;
};

// What a participant's handlers got, safe to read from the test thread.
class Inbox {
 public:
  // The handler captures this, so the Inbox must outlive the ZmMqtt it is given to; in
  // ZmMqttReceive the inboxes are declared before the participants and are therefore destroyed
  // after them.
  ZmMqtt::PostHandler PostHandler() {
    return [this](const ZmBasic& basic, const ZmRequest& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      posts_.push_back({basic, request});
    };
  }
  std::vector<Received> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  bool WaitForPost(const std::string& traceId) {
    return WaitUntil([&] { return Find(traceId) != nullptr; }, kWait);
  }
  // Returns the first post with that trace id; a later duplicate is never returned.
  const Received* Find(const std::string& traceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Received& post : posts_) {
      if (post.basic.traceId == traceId) return &post;
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> posts_;
};

// The first message on exactly that topic is returned; the sentinel string means nothing has been
// heard on it yet.
std::string HeardPayload(const RawClient& client, const std::string& topic) {
  for (const Heard& heard : client.Messages()) {
    if (heard.topic == topic) return heard.payload;
  }
  return "<nothing heard>";
}

TEST(ZmMqttWire, PostsLeaveAsStyledEnvelopesOnTheSendersTopic) {
  ASSERT_TRUE(SharedMqttBroker().running());
  RawClient listener(SharedMqttBroker(), "monitor");
  ASSERT_TRUE(listener.connected());
  // "/iwb/#" catches every post, request and response, so the listener hears alice's publishes on
  // her own post topic.
  ASSERT_TRUE(listener.Subscribe("/iwb/#"));
  Participant alice("alice");
  ASSERT_TRUE(alice.mqtt->IsConnected());
  // Counted before the cases because earlier tests' lines are still in the log.
  const std::size_t parseFailuresBefore = LogCapture::CountOf("parse params failed");

  struct Case {
    std::string method;
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "",
       "{\n   \"method\" : \"empty\",\n   \"params\" : {},\n   \"traceId\" : \"t-empty\",\n"
       "   \"version\" : \"1.0.0\"\n}\n"},
      {"object", R"({"b":[1,2],"a":{"c":"x"}})",
       "{\n   \"method\" : \"object\",\n   \"params\" : {\n      \"a\" : {\n         \"c\" : \"x\"\n"
       "      },\n      \"b\" : [ 1, 2 ]\n   },\n   \"traceId\" : \"t-object\",\n"
       "   \"version\" : \"1.0.0\"\n}\n"},
      // What the reader made of it before it failed is sent.
      {"partial", "[1,2",
       "{\n   \"method\" : \"partial\",\n   \"params\" : [ 1, 2 ],\n   \"traceId\" : \"t-partial\",\n"
       "   \"version\" : \"1.0.0\"\n}\n"},
      {"unparsable", "abc",
       "{\n   \"method\" : \"unparsable\",\n   \"params\" : null,\n   \"traceId\" : \"t-unparsable\",\n"
       "   \"version\" : \"1.0.0\"\n}\n"},
      {"chinese", R"({"名":"录制"})",
       "{\n   \"method\" : \"chinese\",\n   \"params\" : {\n      \"\\u540d\" : \"\\u5f55\\u5236\"\n"
       "   },\n   \"traceId\" : \"t-chinese\",\n   \"version\" : \"1.0.0\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_TRUE(alice.mqtt->Post({"t-" + c.method, "1.0.0", "ignored"}, {c.method, c.params}));
    // The topic is built from the sender's client id and the method:
    // /iwb/post/<clientId>/<method>.
    const std::string topic = "/iwb/post/alice/" + c.method;
    ASSERT_TRUE(WaitUntil([&] { return HeardPayload(listener, topic) != "<nothing heard>"; }, kWait));
    EXPECT_EQ(HeardPayload(listener, topic), c.expected);
  }
  // Only "partial" and "unparsable" fail to parse; empty params become {} without a failure line.
  EXPECT_EQ(LogCapture::CountOf("parse params failed") - parseFailuresBefore, 2u);
}

TEST(ZmMqttWire, RequestIdsCountFromOneAndStayUniqueAcrossThreads) {
  RawClient listener(SharedMqttBroker(), "monitor");
  ASSERT_TRUE(listener.Subscribe("/iwb/request/#"));
  Participant alice("alice");
  // A fresh ZmMqtt numbers its requests from 1, so these two go to .../alice/1 and .../alice/2 and
  // arrive in that order.
  ASSERT_TRUE(alice.mqtt->CallAsync({"t1", "1.0.0", ""}, {"first", ""}));
  ASSERT_TRUE(alice.mqtt->CallAsync({"t2", "1.0.0", ""}, {"second", ""}));
  ASSERT_TRUE(listener.WaitForCount(2, kWait));
  EXPECT_EQ(listener.Messages()[0].topic, "/iwb/request/alice/1");
  EXPECT_EQ(listener.Messages()[1].topic, "/iwb/request/alice/2");

  // With 6 threads of 8 calls, 48 more requests follow, 50 in all; 50 distinct topics mean no id
  // was handed out twice, and the check below looks for the last expected id, 50.
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The return values are ignored here; what is checked is the topics heard.
      for (int i = 0; i < kEach; ++i) alice.mqtt->CallAsync({"t", "1.0.0", ""}, {"many", ""});
    });
  }
  for (std::thread& thread : threads) thread.join();
  // WaitForCount counts every message heard, the first two included.
  ASSERT_TRUE(listener.WaitForCount(2 + kThreads * kEach, kWait));
  std::set<std::string> topics;
  for (const Heard& heard : listener.Messages()) topics.insert(heard.topic);
  EXPECT_EQ(topics.size(), 2u + kThreads * kEach);
  EXPECT_EQ(topics.count("/iwb/request/alice/" + std::to_string(2 + kThreads * kEach)), 1u);
}

// Raw publishes reach monitor, alice (both with handlers) and bob (none).
class ZmMqttReceive : public ::testing::Test {
 protected:
  // Members are built before SetUp, so each Participant's constructor has already waited for its
  // subscriptions.
  void SetUp() override {
    ASSERT_TRUE(rawMonitor_.connected());
    ASSERT_TRUE(rawAlice_.connected());
  }

  // Every participant has dealt with everything published before this.
  void Flush() {
    // Post-incremented, so every Flush uses topics that no earlier Flush used.
    const std::string n = std::to_string(markers_++);
    const std::string toOthers = "/iwb/post/monitor/marker-" + n;
    const std::string toMonitor = "/iwb/post/alice/marker-" + n;
    // monitor's marker goes to alice and bob, and alice's goes to monitor only. The wait needs
    // exactly those receive lines (two and one), which shows every participant has handled what
    // was published before. Equality works because the marker topics are new.
    ASSERT_TRUE(rawMonitor_.Publish(toOthers, "{}"));
    ASSERT_TRUE(rawAlice_.Publish(toMonitor, "{}"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return LogCapture::CountOf("recv topic:" + toOthers + " |") == 2 &&
                 LogCapture::CountOf("recv topic:" + toMonitor + " |") == 1;
        },
        kWait));
  }

  Inbox monitorInbox_;
  Inbox aliceInbox_;
  // Declared before the raw clients, so the participants are connected and subscribed before any
  // raw publish.
  Participant monitor_{"monitor", monitorInbox_.PostHandler()};
  Participant alice_{"alice", aliceInbox_.PostHandler()};
  Participant bob_{"bob"};
  // The raw clients log in as monitor and alice because the broker passes a publish on a
  // participant's topics only from that participant, as the forged-post test shows.
  RawClient rawMonitor_{SharedMqttBroker(), "monitor"};
  RawClient rawAlice_{SharedMqttBroker(), "alice"};
  // Counted across the program's cases: the log capture keeps every case's
  // lines, so a marker of an earlier case would count twice.
  static inline int markers_ = 0;
};

TEST_F(ZmMqttReceive, EachParticipantHearsWhatTheProtocolSendsIt) {
  enum Publisher { kMonitor, kAlice };
  struct Case {
    const char* name;
    Publisher from;
    std::string topic;
    std::string payload;
    bool monitorGets;
    bool aliceGets;
    std::string method;  // as the handlers see it
    std::string params;
    std::string logLine;  // "" for none
  };
  // Each valid envelope carries TRACE, which with() replaces with the row's trace id.
  const std::string valid = R"({"method":"m","params":{"k":1},"traceId":"TRACE","version":"2"})";
  auto with = [&](const std::string& trace) {
    std::string text = valid;
    // 5 is the length of "TRACE".
    text.replace(text.find("TRACE"), 5, trace);
    return text;
  };
  // monitor gets other participants' posts but not its own, and alice gets only monitor's; bob has
  // no handler and shows up only in the receive lines that Flush counts. A numeric method reaches
  // the handler as an empty method, and params that are not an object reach it as an empty string.
  const Case cases[] = {
      {"monitor's post reaches the others, not itself", kMonitor, "/iwb/post/monitor/m", with("r1"),
       false, true, "m", "{\n   \"k\" : 1\n}\n", "self pub: monitor | topic: /iwb/post/monitor/m"},
      {"another's post reaches monitor only", kAlice, "/iwb/post/alice/m", with("r2"), true, false,
       "m", "{\n   \"k\" : 1\n}\n", ""},
      {"six levels", kMonitor, "/iwb/post/monitor/m/extra", with("r3"), false, false, "", "",
       "splits size error: 6 | topic: /iwb/post/monitor/m/extra"},
      {"four levels", kMonitor, "/iwb/post/monitor", with("r4"), false, false, "", "",
       "splits size error: 4 | topic: /iwb/post/monitor"},
      {"a trailing slash is not a level", kAlice, "/iwb/post/alice/m/", with("r5"), true, false, "m",
       "{\n   \"k\" : 1\n}\n", ""},
      {"not JSON", kAlice, "/iwb/post/alice/m", "not json r6", false, false, "", "",
       "parse json fail: not json r6"},
      {"numeric method", kAlice, "/iwb/post/alice/m",
       R"({"method":7,"params":{},"traceId":"r7","version":"2"})", true, false, "", "{}\n", ""},
      {"params not an object", kAlice, "/iwb/post/alice/m",
       R"({"method":"m","params":[1,2],"traceId":"r8","version":"2"})", true, false, "m", "", ""},
      // Any JSON text may arrive; only an object is an envelope.
      {"a number", kAlice, "/iwb/post/alice/m", "5", false, false, "", "", "parse json fail: 5"},
      {"an array", kAlice, "/iwb/post/alice/m", "[1]", false, false, "", "", "parse json fail: [1]"},
      {"a string", kAlice, "/iwb/post/alice/m", R"("text")", false, false, "", "", R"(parse json fail: "text")"},
      {"a boolean", kAlice, "/iwb/post/alice/m", "true", false, false, "", "", "parse json fail: true"},
      {"nested deeper than the reader goes", kAlice, "/iwb/post/alice/m", std::string(5000, '['),
       false, false, "", "", "parse json fail: " + std::string(5000, '[')},
      {"invalid UTF-8", kAlice, "/iwb/post/alice/m", "\xff\xfe{\xc3", false, false, "", "",
       "parse json fail: \xff\xfe{\xc3"},
      {"empty", kAlice, "/iwb/post/alice/m", "", false, false, "", "", "parse json fail: "},
      {"a request that is not an object", kMonitor, "/iwb/request/monitor/9", "[1]", false, false, "",
       "", "parse json fail: [1]"},
      {"a response that is not an object", kMonitor, "/iwb/response/alice/9", "7", false, false, "",
       "", "parse json fail: 7"},
      // Bytes that are not UTF-8 inside the strings are no reason to drop a post.
      {"invalid UTF-8 inside strings", kAlice, "/iwb/post/alice/m",
       "{\"method\":\"m\",\"params\":{\"k\":\"a\xff\"},\"traceId\":\"r18\",\"version\":\"2\"}",
       true, false, "m", "{\n   \"k\" : \"a\\ufffd\"\n}\n", ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows count from 1, so row n expects trace "r<n>"; the literal traces in the table (r6, r7,
    // r8, r18) must keep matching their rows' positions.
    const std::string trace = "r" + std::to_string(++row);
    RawClient& publisher = c.from == kMonitor ? rawMonitor_ : rawAlice_;
    // Counted before the publish because an earlier case or test may have logged the same line.
    const std::size_t linesBefore = c.logLine.empty() ? 0 : LogCapture::CountOf(c.logLine);
    ASSERT_TRUE(publisher.Publish(c.topic, c.payload));
    // Expected deliveries are awaited first; Flush then gives any unexpected delivery time to show
    // up before the checks below.
    if (c.monitorGets) {
      ASSERT_TRUE(monitorInbox_.WaitForPost(trace));
    }
    if (c.aliceGets) {
      ASSERT_TRUE(aliceInbox_.WaitForPost(trace));
    }
    Flush();
    EXPECT_EQ(monitorInbox_.Find(trace) != nullptr, c.monitorGets);
    EXPECT_EQ(aliceInbox_.Find(trace) != nullptr, c.aliceGets);
    // The decoded fields are checked only for whichever inbox got the post.
    for (Inbox* inbox : {&monitorInbox_, &aliceInbox_}) {
      if (const Received* post = inbox->Find(trace)) {
        EXPECT_EQ(post->request.method, c.method);
        EXPECT_EQ(post->request.params, c.params);
        EXPECT_EQ(post->basic.version, "2");
        // appId is the participant named in the topic, which in every row is also the publisher.
        EXPECT_EQ(post->basic.appId, c.from == kMonitor ? "monitor" : "alice");
      }
    }
    // Logged for this row's message: the next ones (the flush) were handled.
    if (!c.logLine.empty()) {
      EXPECT_GT(LogCapture::CountOf(c.logLine), linesBefore);
    }
  }
}

TEST_F(ZmMqttReceive, AnotherParticipantCannotPostInMonitorsName) {
  RawClient rawBob(SharedMqttBroker(), "bob");
  // bob and monitor subscribe raw to ranges that include the forged topic, so any delivery of it
  // would be recorded.
  ASSERT_TRUE(rawBob.Subscribe("/iwb/post/monitor/#"));
  ASSERT_TRUE(rawMonitor_.Subscribe("/iwb/#"));
  // The broker accepts the publish and passes it to nobody.
  EXPECT_TRUE(rawAlice_.Publish("/iwb/post/monitor/thing.event.startRecord",
                                R"({"method":"thing.event.startRecord","traceId":"forged"})"));
  // The marker from monitor shows that bob's raw subscription works, so bob's lack of the forged
  // payload means the broker withheld it, not that bob heard nothing at all.
  ASSERT_TRUE(mqtttest::Flush(rawMonitor_, rawBob, "/iwb/post/monitor/after"));
  Flush();
  for (const Heard& heard : rawBob.Messages()) EXPECT_EQ(heard.payload.find("forged"), std::string::npos);
  for (const Heard& heard : rawMonitor_.Messages()) EXPECT_EQ(heard.payload.find("forged"), std::string::npos);
  EXPECT_EQ(aliceInbox_.Find("forged"), nullptr);
  EXPECT_EQ(monitorInbox_.Find("forged"), nullptr);
  // No participant logged receiving the forged post either.
  EXPECT_FALSE(LogCapture::Contains("recv topic:/iwb/post/monitor/thing.event.startRecord"));
}

TEST_F(ZmMqttReceive, RequestWithoutHandlerIsLoggedAndLeftUnanswered) {
  // monitor subscribes to responses, so an answer to request 77, if one were sent, would be
  // recorded.
  ASSERT_TRUE(rawMonitor_.Subscribe("/iwb/response/#"));
  ASSERT_TRUE(rawMonitor_.Publish("/iwb/request/monitor/77",
                                  R"({"method":"who","params":{},"traceId":"q1","version":"1"})"));
  Flush();
  // alice's and bob's request tasks: neither has a handler.
  EXPECT_TRUE(WaitUntil([] { return LogCapture::CountOf("_serviceCallback is null") >= 2; }, kWait));
  // A marker that monitor sends to its own response range and hears itself bounds the wait for a
  // late answer to 77.
  ASSERT_TRUE(mqtttest::Flush(rawMonitor_, rawMonitor_, "/iwb/response/monitor/after"));
  for (const Heard& heard : rawMonitor_.Messages()) EXPECT_NE(heard.topic, "/iwb/response/monitor/77");
}

// Calls from alice, answered by monitor according to the method.
class ZmMqttCall : public ::testing::Test {
 protected:
  // Runs on monitor's side for each request from alice and chooses the reply by method; any other
  // method throws, and then no answer is sent, as the time-out test shows.
  static void Answer(const ZmBasic& basic, const ZmRequest& request, ZmResponse& response) {
    if (request.method == "ok") {
      response.code = "000000";
      response.message = "done " + basic.appId;
      // data wraps params: for params {"n":1} the data is {"echo":{"n":1}}, which alice gets back
      // re-styled.
      response.data = R"({"echo":)" + request.params + "}";
    } else if (request.method == "refuse") {
      response.code = "170001";
      response.message = "refused";
      response.data = "not json";
    } else if (request.method == "untouched") {
      // The record's initial values go out.
    } else {
      throw std::runtime_error("no answer for " + request.method);
    }
  }

  // monitor only answers requests, and alice only calls.
  Participant monitor_{"monitor", nullptr, &ZmMqttCall::Answer};
  Participant alice_{"alice"};
};

TEST_F(ZmMqttCall, AnswersAreReturnedWithTheirCode) {
  ZmResponse ok;
  // Call returns true only for code 000000; the refused and untouched answers fill in the response
  // but return false.
  EXPECT_TRUE(alice_.mqtt->Call({"c1", "1.0.0", ""}, {"ok", R"({"n":1})"}, ok));
  EXPECT_EQ(ok.code, "000000");
  EXPECT_EQ(ok.message, "done alice");
  EXPECT_EQ(ok.data, "{\n   \"echo\" : {\n      \"n\" : 1\n   }\n}\n");

  ZmResponse refused;
  EXPECT_FALSE(alice_.mqtt->Call({"c2", "1.0.0", ""}, {"refuse", ""}, refused));
  EXPECT_EQ(refused.code, "170001");
  EXPECT_EQ(refused.message, "refused");
  EXPECT_EQ(refused.data, "");  // null went out: not an object
  EXPECT_TRUE(LogCapture::Contains("parse data failed"));

  ZmResponse untouched;
  // Preset to show that the record is replaced by what monitor sent, even though the handler left
  // its response at the initial values.
  untouched.code = "x";
  EXPECT_FALSE(alice_.mqtt->Call({"c3", "1.0.0", ""}, {"untouched", ""}, untouched));
  EXPECT_EQ(untouched.code, "170000");
  EXPECT_EQ(untouched.message, "null");
}

TEST_F(ZmMqttCall, NoAnswerEndsWithTimeoutCodeAndTheHandlersFailureIsLogged) {
  ZmResponse response;
  response.message = "kept";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(alice_.mqtt->Call({"c4", "1.0.0", ""}, {"silent", ""}, response));
  // At least 6 s: the call ends by time-out, not as soon as monitor's handler throws.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  // 170004 is the time-out code; the message keeps the caller's value because no response filled
  // it in.
  EXPECT_EQ(response.code, "170004");
  EXPECT_EQ(response.message, "kept");
  bool logged = false;
  for (const mqtttest::LogLine& line : LogCapture::Lines()) {
    // The last matching line decides, so a later line at another level would fail the check.
    if (line.text.find("no answer for silent") != std::string::npos) logged = line.level == 3;
  }
  EXPECT_TRUE(logged);
}

TEST_F(ZmMqttCall, AnswersNobodyAwaitsAreNotKept) {
  // No Call waits for request 1, so its answer is logged and dropped; alice#1 names the client and
  // the request id.
  ASSERT_TRUE(alice_.mqtt->CallAsync({"c5", "1.0.0", ""}, {"ok", ""}));
  EXPECT_TRUE(LogCapture::WaitFor("no call awaits response: alice#1", kWait));
}

TEST(ZmMqttCallDisconnected, FailsAtOnceAndLeavesTheResponseAlone) {
  ZmMqtt offline(mqtttest::ConfigFor("alice", SharedMqttBroker()));
  ZmResponse response;
  response.code = "mine";
  const auto start = std::chrono::steady_clock::now();
  // Never connected: Call fails before any wait, well under the 6 s a time-out takes, and leaves
  // the response untouched.
  EXPECT_FALSE(offline.Call({"c6", "1.0.0", ""}, {"ok", ""}, response));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(response.code, "mine");
  // Post fails the same way and logs the topic it would have used.
  EXPECT_FALSE(offline.Post({"c7", "1.0.0", ""}, {"m", ""}));
  EXPECT_TRUE(LogCapture::Contains("publish topic failed, mqtt is not connect, topic: /iwb/post/alice/m"));
}

}  // namespace
