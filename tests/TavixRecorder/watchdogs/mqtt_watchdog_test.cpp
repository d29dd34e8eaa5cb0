// The remote-control watchdog on a real hub and a real broker, with "monitor"
// played by the MQTT library: monitor's posts become hub requests and
// acknowledgements, recording reports reach monitor in order, heartbeats only
// go out while connected, and the watchdog leaves the broker cleanly.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "hub/MvpManager.h"
#include "settings/Paths.h"
#include "settings/ProfileSettings.h"
#include "settings/TextConversion.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temporary_log.h"
#include "tests/zm_mqtt/mqtt_test_support.h"
#include "watchdogs/MqttWatchDog.h"

using testsupport::MqttBroker;
using testsupport::SharedMqttBroker;
using testsupport::WaitUntil;

namespace {

// kWait gives generous time for broker round trips. kNoHeartbeat is long enough that no heartbeat
// goes out during a test.
constexpr auto kWait = std::chrono::seconds(20);
constexpr auto kNoHeartbeat = std::chrono::hours(1);

// What monitor hears from the recorder, in arrival order.
class MonitorInbox {
 public:
  // Keeps only posts whose appId is the recorder's. The lock guards posts_ against the test thread
  // reading it at the same time.
  ZmMqtt::PostHandler Handler() {
    return [this](const ZmBasic& basic, const ZmRequest& request) {
      if (basic.appId != "kovaloTavixRecorder") return;
      std::lock_guard<std::mutex> lock(mutex_);
      posts_.push_back({basic, request});
    };
  }
  // Returns a copy, so callers can iterate without holding the lock.
  std::vector<std::pair<ZmBasic, ZmRequest>> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  // Heartbeats are left out by default, so the counts depend only on replies and reports, not on
  // heartbeat timing.
  std::vector<std::string> Methods(const std::string& except = "thing.event.heartbeat") {
    std::vector<std::string> methods;
    for (const auto& post : Posts()) {
      if (post.second.method != except) methods.push_back(post.second.method);
    }
    return methods;
  }
  // Waits up to kWait until at least count non-heartbeat methods have arrived.
  bool WaitForMethods(std::size_t count) {
    return WaitUntil([&] { return Methods().size() >= count; }, kWait);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<ZmBasic, ZmRequest>> posts_;
};

// The hub requests the watchdog makes, as the hub delivers them.
class HubRecorder {
 public:
  // Subscribes in the constructor, before any watchdog starts, so no request is missed. The
  // handlers append under the lock.
  explicit HubRecorder(MvpManager& hub) {
    for (const MvpType id : {ViewModel_Model_RequestStartRecord, ViewModel_Model_RequestStopRecord,
                             ViewModel_Model_ReportRecorderStart, ViewModel_Model_ReportRecordingStop}) {
      hub._presenter->Subscribe(id, [this, id](mvp::any value) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(Describe(id, value));
      });
    }
  }
  // Builds the numeric id followed by a tag for each recognised value type. For example, an id
  // whose int is 207 carrying a Property_StopMode of 0 becomes "207:stop=0".
  static std::string Describe(MvpType id, const mvp::any& value) {
    std::string text = std::to_string(static_cast<int>(id));
    if (mvp::holds<std::nullptr_t>(value)) text += ":null";
    if (mvp::holds<StopRecorderOptions>(value)) {
      text += ":options=" + std::to_string(mvp::any_cast<StopRecorderOptions>(value));
    }
    if (mvp::holds<Property_ControlMode>(value)) {
      text += ":control=" + std::to_string(mvp::any_cast<Property_ControlMode>(value));
    }
    if (mvp::holds<Property_StopMode>(value)) {
      text += ":stop=" + std::to_string(mvp::any_cast<Property_StopMode>(value));
    }
    return text;
  }
  // Drains and sorts the list, so comparisons ignore the order in which hub handlers ran; the
  // expected lists are written sorted. clear() leaves the moved-from vector surely empty.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> seen = std::move(seen_);
    seen_.clear();
    std::sort(seen.begin(), seen.end());
    return seen;
  }
  // Counts without draining, for use inside waits.
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class MqttWatchDogTest : public ::testing::Test {
 protected:
  // Every test uses the shared broker and points the recorder's INI at it before any watchdog
  // reads the settings.
  void SetUp() override {
    ASSERT_TRUE(SharedMqttBroker().running());
    WriteSettings(SharedMqttBroker());
  }

  // Writes the address, port, password and TLS file paths so the watchdog under test connects to
  // this broker with client certificates.
  void WriteSettings(const MqttBroker& broker) {
    const std::wstring ini = Utf8ToWide(GetIniFilePath());
    auto write = [&](const wchar_t* key, const std::string& value) {
      ASSERT_TRUE(WriteIniString(ini, L"TavixRecorder", key, Utf8ToWide(value)));
    };
    write(L"MqttBrokerAddress", "127.0.0.1");
    write(L"MqttBrokerPort", std::to_string(broker.port()));
    write(L"MqttPassword", testsupport::TestPassword("kovaloTavixRecorder"));
    write(L"MqttTrustStore", broker.caFile());
    write(L"MqttCertificate", broker.clientCertificate());
    write(L"MqttPrivateKey", broker.clientKey());
  }

  // Returns only after the log shows the subscription to monitor's post topic, so posts sent
  // afterwards are sure to be received.
  std::unique_ptr<MqttWatchDog> StartWatchDog(std::chrono::milliseconds heartbeat) {
    MqttWatchDogOptions options;
    options.heartbeatPeriod = heartbeat;
    auto watchDog = std::make_unique<MqttWatchDog>(hub_, options);
    watchDog->Start();
    // The subscriptions follow the connect on the library's workers.
    EXPECT_TRUE(WaitUntil(
        [&] { return Logs().find("subscribe success: /iwb/post/monitor/#") != std::string::npos; },
        kWait));
    return watchDog;
  }

  std::string Logs() { return log_.Text(); }

  void MonitorPosts(const std::string& traceId, const std::string& method) {
    ASSERT_TRUE(monitor_.mqtt->Post({traceId, "1.0.0", ""}, {method, "{}"}));
  }

  // Member order matters: hubRecorder_ takes *hub_, and monitor_ takes inbox_'s handler, so each
  // is declared after what it uses and destroyed before it.
  testsupport::SettingsFolders settings_;
  testsupport::TemporaryLog log_{"mqtt_watchdog_test", 1024, 0};
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  HubRecorder hubRecorder_{*hub_};
  MonitorInbox inbox_;
  mqtttest::Participant monitor_{"monitor", inbox_.Handler()};
};

// "free" means no window has disabled control. Start and stop are acknowledged whether free or
// busy, but they reach the hub only while free. Other methods are neither acknowledged nor
// forwarded.
TEST_F(MqttWatchDogTest, MonitorsPostsBecomeHubRequestsWhileFreeAndAreAlwaysAcknowledged) {
  auto watchDog = StartWatchDog(kNoHeartbeat);
  struct Case {
    const char* name;
    bool free;
    std::string method;
    std::vector<std::string> hub;  // sorted
    bool acknowledged;
  };
  const std::string start = "thing.event.startRecord";
  const std::string stop = "thing.event.stopRecord";
  const Case cases[] = {
      {"free start", true, start, {"204:control=2", "8:null"}, true},
      {"free stop", true, stop, {"207:control=2", "207:stop=0", "9:options=1"}, true},
      {"free other", true, "thing.event.other", {}, false},
      {"busy start", false, start, {}, true},
      {"busy stop", false, stop, {}, true},
      {"busy other", false, "thing.event.other", {}, false},
  };
  // acks grows across the rows, because Methods returns every post heard so far.
  std::size_t acks = 0;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.free) {
      // Two windows showing, one hidden again: still busy.
      hub_->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
      hub_->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
      hub_->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
    }
    const std::string trace = "m" + std::to_string(++row);
    MonitorPosts(trace, c.method);
    // Waits for the receipt log even in rows that expect nothing, so the empty checks run after
    // the post has been handled.
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("receive mqtt post msg[" + trace + "]") !=
                                       std::string::npos; },
                          kWait));
    if (c.acknowledged) ++acks;
    ASSERT_TRUE(inbox_.WaitForMethods(acks));
    ASSERT_TRUE(WaitUntil([&] { return hubRecorder_.Count() >= c.hub.size(); }, kWait));
    EXPECT_EQ(hubRecorder_.Take(), c.hub);
    // One more enable brings the count back to free before the next row.
    if (!c.free) hub_->_presenter->Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
  }
  const auto methods = inbox_.Methods();
  // Every non-heartbeat post heard is an acknowledgement, one for each acknowledged row.
  EXPECT_EQ(methods, std::vector<std::string>(acks, "thing.event.ackButtonClick"));
  // Every post the recorder sent has a trace id of its own, counting up.
  const auto posts = inbox_.Posts();
  // Trace ids are compared as numbers, so "10" correctly follows "9".
  for (std::size_t i = 1; i < posts.size(); ++i) {
    EXPECT_LT(std::stoll(posts[i - 1].first.traceId), std::stoll(posts[i].first.traceId));
  }
  for (const auto& post : posts) {
    EXPECT_EQ(post.first.version, "1.0.0");
    // Params are expected as "{}" followed by a newline, not the bare "{}".
    EXPECT_EQ(post.second.params, "{}\n");
  }
}

TEST_F(MqttWatchDogTest, PostsOfOtherSendersAreRefused) {
  auto watchDog = StartWatchDog(kNoHeartbeat);
  // Calls the post handler directly with the appId "alice", which the watchdog refuses and logs.
  watchDog->OnZmMqttPost({"x1", "1.0.0", "alice"}, {"thing.event.startRecord", "{}"});
  EXPECT_NE(Logs().find("is not monitor appid:alice"), std::string::npos);
  // A later acknowledged request shows nothing else went out before it.
  MonitorPosts("x2", "thing.event.startRecord");
  ASSERT_TRUE(inbox_.WaitForMethods(1));
  EXPECT_EQ(inbox_.Methods(), std::vector<std::string>{"thing.event.ackButtonClick"});
  EXPECT_EQ(hubRecorder_.Take(), (std::vector<std::string>{"204:control=2", "8:null"}));
}

// Six reports go in, and four start/stop responses come out in order as recording and recordIdle.
// The disk-space report and the int add no method, and the int is expected to leave an error line
// in the log.
TEST_F(MqttWatchDogTest, RecordingReportsReachMonitorInOrder) {
  auto watchDog = StartWatchDog(kNoHeartbeat);
  for (const mvp::any& value : {mvp::any(ResponseStartRecorder), mvp::any(ResponseStopRecorder),
                                mvp::any(ResponseDiskSpaceLess3G), mvp::any(5),
                                mvp::any(ResponseStartRecorder), mvp::any(ResponseStopRecorder)}) {
    hub_->_presenter->Emit(Model_Model_SentMCUResponse, value);
  }
  ASSERT_TRUE(inbox_.WaitForMethods(4));
  EXPECT_EQ(inbox_.Methods(),
            (std::vector<std::string>{"thing.event.recording", "thing.event.recordIdle",
                                      "thing.event.recording", "thing.event.recordIdle"}));
  EXPECT_NE(Logs().find("MVP参数错误，类型:"), std::string::npos);
}

TEST_F(MqttWatchDogTest, AReportDoesNotWaitForAStalledBroker) {
  auto watchDog = StartWatchDog(kNoHeartbeat);
  // With the broker paused, the report's publish cannot complete; the timing below checks that
  // Emit still returns quickly.
  SharedMqttBroker().Pause();
  const auto before = std::chrono::steady_clock::now();
  hub_->_presenter->Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStartRecorder));
  // A publish waits up to 10 s for the broker; the emitter must not.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  SharedMqttBroker().Resume();
  // After the resume, the held report still reaches monitor.
  ASSERT_TRUE(inbox_.WaitForMethods(1));
  EXPECT_EQ(inbox_.Methods(), std::vector<std::string>{"thing.event.recording"});
}

TEST_F(MqttWatchDogTest, HeartbeatsGoOutOnlyWhileConnected) {
  // Beats every 100 ms. With nothing else sent, the first three posts heard are heartbeats.
  auto watchDog = StartWatchDog(std::chrono::milliseconds(100));
  auto heard = [&] { return inbox_.Posts().size(); };
  ASSERT_TRUE(WaitUntil([&] { return heard() >= 3; }, kWait));
  ASSERT_TRUE(SharedMqttBroker().Stop());
  // Waits for the log to show the connection lost, then for a reconnect logged after that point,
  // and then for a new post.
  ASSERT_TRUE(WaitUntil([&] { return Logs().find("mqtt:false") != std::string::npos; }, kWait));
  ASSERT_TRUE(SharedMqttBroker().Restart());
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string logs = Logs();
        return logs.find("mqtt:true", logs.find("mqtt:false")) != std::string::npos;
      },
      kWait));
  const std::size_t heardBefore = heard();
  ASSERT_TRUE(WaitUntil([&] { return heard() > heardBefore; }, kWait));

  // The recorder is away for at least one reconnect interval (2 s), twenty
  // beats; at most the one under way when the broker went is tried.
  const std::string logs = Logs();
  const std::size_t down = logs.find("mqtt:false");
  const std::size_t up = logs.find("mqtt:true", down);
  std::size_t beatsWhileDown = 0;
  // Counts heartbeat log lines between the first disconnect and the first reconnect after it. When
  // none are left, find returns npos, which is larger than up, so the loop ends.
  for (std::size_t at = logs.find("method:thing.event.heartbeat", down); at < up;
       at = logs.find("method:thing.event.heartbeat", at + 1)) {
    ++beatsWhileDown;
  }
  EXPECT_LE(beatsWhileDown, 1u);
}

TEST_F(MqttWatchDogTest, DestructionWhileConnectedLeavesTheBrokerCleanly) {
  auto watchDog = StartWatchDog(std::chrono::milliseconds(50));
  ASSERT_TRUE(WaitUntil([&] { return inbox_.Posts().size() >= 2; }, kWait));
  // Destroying the watchdog while it is still beating must make the broker log a clean disconnect.
  watchDog.reset();
  EXPECT_TRUE(SharedMqttBroker().WaitForLog("Client kovaloTavixRecorder disconnected.", kWait));
  // Hub messages after the end reach nothing.
  hub_->_presenter->Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStartRecorder));
  // The password written to the INI must never appear in the log.
  EXPECT_EQ(Logs().find(testsupport::TestPassword("kovaloTavixRecorder")), std::string::npos);
}

}  // namespace
