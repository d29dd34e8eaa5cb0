// Where the remote-control watchdog finds its broker: the values of the
// recorder's INI file, each refused (logged, and its default used) unless it
// is wholly what it should be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/ProfileSettings.h"
#include "tests/support/machine_folders.h"
#include "tests/support/temporary_log.h"
#include "watchdogs/MqttWatchDog.h"

namespace {

// Program-wide fixtures: one redirected settings folder and one log shared by every test. Because
// the log is shared, each case reads only the text added since its own starting offset.
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();
auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("mqtt_settings_test", 1024);

class MqttSettingsTest : public ::testing::Test {
 protected:
  // Rewrites the whole INI each time. Truncation keeps one case from leaking into the next, and
  // binary mode keeps the \r\n endings and any NUL bytes exactly as given.
  static void WriteIni(const std::string& lines) {
    const std::string file = g_settings->held().appData() + "/Kovalo/TavixRecorder/TavixRecorder.ini";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[TavixRecorder]\r\n" << lines;
  }
  // LogSize marks an offset before a read, and LogSince returns only what was logged after that
  // offset.
  static std::size_t LogSize() { return g_log->held().Text().size(); }
  static std::string LogSince(std::size_t size) { return g_log->held().Text().substr(size); }
};

struct PortCase {
  std::string value;
  int port;
  const char* logged;  // "" when nothing is logged
};

// An empty value keeps the default 1883, and leading zeros are accepted, so "0883" becomes 883.
// Zero, values out of range or beyond any integer, signs, hex, trailing letters, inner spaces and
// NULs are all refused and fall back to 1883.
TEST_F(MqttSettingsTest, PortIsTakenOnlyWhenTheWholeValueIsAPortNumber) {
  const std::string invalid = "MqttBrokerPort invalid:";
  const std::string nul = "INI value holds a NUL character and is taken as absent: MqttBrokerPort";
  const PortCase cases[] = {
      {"", 1883, ""},
      {"8883", 8883, ""},
      {"1", 1, ""},
      {"65535", 65535, ""},
      {"0883", 883, ""},
      {"0", 1883, "MqttBrokerPort invalid:0 | using:1883"},
      {"65536", 1883, "MqttBrokerPort invalid:65536 | using:1883"},
      {"99999999999999999999", 1883, "MqttBrokerPort invalid:99999999999999999999 | using:1883"},
      {"-1", 1883, "MqttBrokerPort invalid:-1 | using:1883"},
      {"+88", 1883, "MqttBrokerPort invalid:+88 | using:1883"},
      {"0x58", 1883, "MqttBrokerPort invalid:0x58 | using:1883"},
      {"88x", 1883, "MqttBrokerPort invalid:88x | using:1883"},
      {"88 83", 1883, "MqttBrokerPort invalid:88 83 | using:1883"},
      {std::string("88\0" "83", 5), 1883, nul.c_str()},
      {std::string("88\0", 3), 1883, nul.c_str()},
  };
  for (const PortCase& c : cases) {
    WriteIni("MqttBrokerPort=" + c.value + "\r\n");
    const std::size_t before = LogSize();
    EXPECT_EQ(MqttConnectionSettings::Read().brokerPort, c.port) << c.value;
    const std::string log = LogSince(before);
    // An empty logged text means that no line may name the key at all.
    if (*c.logged == '\0') {
      EXPECT_EQ(log.find("MqttBrokerPort"), std::string::npos) << c.value << "\n" << log;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.value << "\n" << log;
    }
  }
}

TEST_F(MqttSettingsTest, AddressAndKeyFilesHoldingANulAreTheDefaults) {
  // The length 64 is the whole literal, so both NUL bytes and the text after them reach the file.
  WriteIni(std::string("MqttBrokerAddress=10.0.0.1\0.evil\r\nMqttTrustStore=/etc/ca.crt\0x\r\n", 64));
  const MqttConnectionSettings settings = MqttConnectionSettings::Read();
  // Both keys fall back to their defaults, and no NUL survives into the trust-store path.
  EXPECT_EQ(settings.brokerAddress, "127.0.0.1");
  EXPECT_NE(settings.trustStore.find("/key/ca.crt"), std::string::npos) << settings.trustStore;
  EXPECT_EQ(settings.trustStore.find('\0'), std::string::npos);
}

}  // namespace
