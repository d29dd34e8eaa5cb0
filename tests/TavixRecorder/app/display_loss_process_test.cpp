// The recorder program when its display server goes away during a recording
// (log-off, the end of the desktop session): it stops the recording, closes
// a complete file and ends, whether the windows' toolkit or the screen
// capture meets the loss first.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process/process.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/av_sync.h"
#include "tests/support/recorder_run.h"
#include "tests/support/ts_checker.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Asked again and again while the recording grows: the size, not the bytes.
std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

class DisplayLossTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb did not start";
    daemon_ = std::make_unique<testsupport::PulseDaemon>();
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
  }

  testsupport::XvfbServer server_{1280, 720};
  std::unique_ptr<testsupport::PulseDaemon> daemon_;
  testsupport::RecorderRun run_;
};

TEST_P(DisplayLossTest, StopsTheRecordingClosesItsFileAndEnds) {
  const std::map<std::string, std::string> environment{{"DISPLAY", server_.displayName()},
                                                       {"PULSE_SERVER", daemon_->server()},
                                                       {"QT_QPA_PLATFORM", GetParam()}};
  ChildProcess recorder = run_.Launch(environment);
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  // A second launch asks for a recording; the one microphone leads to the
  // countdown and the recording.
  ChildProcess second = run_.Launch(environment);
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(run_.WaitForLog("开启录制线程", 1, 30s)) << run_.Logs();
  std::string ts;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        ts = run_.TransportStreamFile();
        return !ts.empty() && FileSize(ts) > 64 * 1024;
      },
      60s))
      << "the recording wrote nothing";

  server_.Stop();

  // Ended on its own, with the toolkit's code for a lost display, not by a
  // crash or an abort.
  EXPECT_EQ(recorder.WaitFor(30s), 1);
  const std::string logs = run_.Logs();
  EXPECT_NE(logs.find("TavixRecorder ends with 1"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("TavixRecorder crashed"), std::string::npos);

  // The file is whole: everything the writer counted is in it, and the TS
  // stays for the next start to offer.
  const auto report = testsupport::CheckTransportStreamFile(ts);
  EXPECT_TRUE(report.ok()) << report.Summary();
  const long long videoWritten = run_.RecordingStatistic("encoded:[0-9]+ written");
  const long long audioWritten = run_.RecordingStatistic("AAC frames written");
  ASSERT_GT(videoWritten, 0) << logs;
  ASSERT_GT(audioWritten, 0) << logs;
  EXPECT_EQ(static_cast<long long>(report.video.size()), videoWritten);
  EXPECT_EQ(static_cast<long long>(report.audio.size()), audioWritten);
  EXPECT_EQ(testsupport::StreamPackets(ts, "v"), videoWritten);
  EXPECT_EQ(testsupport::StreamPackets(ts, "a"), audioWritten);
}

// xcb: the toolkit's own connection meets the loss and ends the process
// right after the program's last word; offscreen: only the screen capture's
// connections do, and the program leaves its event loop.
INSTANTIATE_TEST_SUITE_P(Toolkits, DisplayLossTest, ::testing::Values("xcb", "offscreen"));

}  // namespace
