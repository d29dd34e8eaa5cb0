// The whole recorder on the simulated platform, remote-controlled by a
// "monitor" on a real TLS broker: monitor's start makes a recording and the
// recorder reports it, garbage in monitor's name changes nothing, monitor's
// stop ends it and the user's "保存" keeps it as MP4, and SIGTERM ends the
// program cleanly with the connection up.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "tests/platform/display/xvfb_server.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/recorder_run.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/user_clicks.h"
#include "tests/zm_mqtt/mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::SharedMqttBroker;
using testsupport::WaitUntil;

class HeardMethods {
 public:
  ZmMqtt::PostHandler Handler() {
    return [this](const ZmBasic& basic, const ZmRequest& request) {
      if (basic.appId != "kovaloTavixRecorder") return;
      std::lock_guard<std::mutex> lock(mutex_);
      methods_.push_back(request.method);
    };
  }
  bool WaitFor(const std::string& method) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
        },
        30s);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> methods_;
};

TEST(MqttRemoteControl, MonitorStartsAndStopsARecordingOfTheWholeProgram) {
  testsupport::MqttBroker& broker = SharedMqttBroker();
  ASSERT_TRUE(broker.running());
  testsupport::RecorderRun run;
  const std::string settingsFolder = run.appData() + "/Kovalo/TavixRecorder";
  std::filesystem::create_directories(settingsFolder);
  std::ofstream(settingsFolder + "/TavixRecorder.ini")
      << "[TavixRecorder]\n"
      << "MqttBrokerAddress=127.0.0.1\n"
      << "MqttBrokerPort=" << broker.port() << "\n"
      << "MqttPassword=" << testsupport::TestPassword("kovaloTavixRecorder") << "\n"
      << "MqttTrustStore=" << broker.caFile() << "\n"
      << "MqttCertificate=" << broker.clientCertificate() << "\n"
      << "MqttPrivateKey=" << broker.clientKey() << "\n";

  // The windows on a display of the test's own, where a user's click reaches
  // them; as large as the simulated screen the windows are placed on.
  testsupport::XvfbServer display(1920, 1080);
  ASSERT_TRUE(display.started());
  testsupport::ScopedEnvironment displayForTools("DISPLAY", display.displayName().c_str());

  HeardMethods heard;
  mqtttest::Participant monitor("monitor", heard.Handler());
  testsupport::ChildProcess recorder = run.Launch({{"TAVIX_PLATFORM", "sim"},
                                                   {"DISPLAY", display.displayName()},
                                                   {"QT_QPA_PLATFORM", "xcb"}});
  ASSERT_TRUE(heard.WaitFor("thing.event.heartbeat"));
  // The remote control starts before the recording model: wait for the rest.
  ASSERT_TRUE(run.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));

  ASSERT_TRUE(monitor.mqtt->Post({"s1", "1.0.0", ""}, {"thing.event.startRecord", "{}"}));
  EXPECT_TRUE(heard.WaitFor("thing.event.ackButtonClick"));
  ASSERT_TRUE(heard.WaitFor("thing.event.recording")) << run.Logs();
  EXPECT_TRUE(WaitUntil([&] { return !run.TransportStreamFile().empty(); }, 30s));

  // Whatever monitor's name sends is read with care: each of these is
  // dropped and the recording goes on.
  mqtttest::RawClient rawMonitor(broker, "monitor");
  ASSERT_TRUE(rawMonitor.connected());
  const std::string garbage[] = {"5", "[1]", R"("text")", "true", std::string(5000, '['),
                                 "\xff\xfe{\xc3", ""};
  for (const std::string& payload : garbage) {
    ASSERT_TRUE(rawMonitor.Publish("/iwb/post/monitor/thing.event.stopRecord", payload));
  }
  EXPECT_TRUE(run.WaitForLog("parse json fail: ", std::size(garbage)));

  ASSERT_TRUE(monitor.mqtt->Post({"s2", "1.0.0", ""}, {"thing.event.stopRecord", "{}"}));
  EXPECT_TRUE(heard.WaitFor("thing.event.recordIdle")) << run.Logs();
  EXPECT_EQ(recorder.WaitFor(0ms), std::nullopt);

  ASSERT_TRUE(testsupport::ClickSave(run)) << run.Logs();
  bool saved = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run.drive())) {
    if (entry.path().extension() == ".mp4" && entry.file_size() > 0) saved = true;
  }
  EXPECT_TRUE(saved);
  EXPECT_TRUE(run.TransportStreamFile().empty());

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(30s), 0);
  EXPECT_TRUE(broker.WaitForLog("Client kovaloTavixRecorder disconnected.", 10s));
  EXPECT_EQ(run.Logs().find(testsupport::TestPassword("kovaloTavixRecorder")), std::string::npos);
}

}  // namespace
