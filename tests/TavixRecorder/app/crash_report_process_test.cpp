// The recorder program crashing as a user's would: it leaves its dump in
// %APPDATA%\TavixRecorder\Faultbox and its log line, and keeps ten old dumps.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/recorder_run.h"

namespace {

using namespace std::chrono_literals;

std::string Value(const std::string& dump, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(dump, match, std::regex("(^|\n)" + key + ": ([^\n]*)"))) return "";
  return match[2];
}

TEST(RecorderCrashTest, ASegfaultLeavesADumpAndALogLine) {
  struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  testsupport::RecorderRun run;
  const std::string faultbox = run.appData() + "/TavixRecorder/Faultbox";
  std::filesystem::create_directories(faultbox);
  for (int day = 1; day <= 12; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "/TavixRecorder_202001%02d-120000_100.dmp", day);
    std::ofstream(faultbox + name) << "old";
  }

  auto recorder = run.Launch({{"TAVIX_PLATFORM", "sim"}});
  ASSERT_TRUE(run.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr"));
  // A record of another thread after the main thread's last start-up record
  // shows the main thread has left the logger: the signal below then finds it
  // in its event loop, and the crash callback's own record can be written.
  ASSERT_TRUE(run.WaitForLog("TU_Initialize"));
  auto dumps = testsupport::ListFiles(faultbox);
  ASSERT_EQ(dumps.size(), 10u) << "the ten newest old dumps stay";
  EXPECT_EQ(std::filesystem::path(dumps.front()).filename(), "TavixRecorder_20200103-120000_100.dmp");

  recorder.Signal(SIGSEGV);
  ASSERT_EQ(recorder.WaitFor(30s), std::optional<int>(128 + SIGSEGV));

  dumps = testsupport::ListFiles(faultbox);
  ASSERT_EQ(dumps.size(), 11u);
  const std::string name = std::filesystem::path(dumps.back()).filename();
  EXPECT_TRUE(std::regex_match(name, std::regex("TavixRecorder_\\d{8}-\\d{6}_" +
                                                std::to_string(recorder.pid()) + "\\.dmp")))
      << name;
  const std::string dump = testsupport::ReadFile(dumps.back());
  EXPECT_EQ(Value(dump, "program"), testsupport::BinaryFolder() + "/TavixRecorder");
  EXPECT_EQ(Value(dump, "version"), "1.0.0.0") << "the simulated file table knows no version";
  EXPECT_EQ(Value(dump, "key"), TAVIX_CRASH_REPORT_APP_KEY);
  EXPECT_EQ(Value(dump, "machine id").size(), 32u);
  EXPECT_EQ(Value(dump, "signal"), "SIGSEGV (11)");
  EXPECT_EQ(Value(dump, "sender").rfind("pid " + std::to_string(getpid()) + " ", 0), 0u);
  EXPECT_EQ(dump.substr(dump.rfind("\nend of dump\n")), "\nend of dump\ncallback: TavixRecorder crashed\n") << dump;

  const std::string logs = run.Logs();
  EXPECT_TRUE(std::regex_search(logs, std::regex(" E [^\n]*TavixRecorder crashed\n")));
  EXPECT_EQ(logs.find(TAVIX_CRASH_REPORT_APP_KEY), std::string::npos) << "the key is never logged";
}

}  // namespace
