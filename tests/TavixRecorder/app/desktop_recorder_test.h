// A fixture for tests of the real recorder program on a desktop of its own:
// an Xvfb display and a private PulseAudio (the test is skipped without
// one), the run's folders, and the steps of a user's recording.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/recorder_run.h"
#include "tests/support/scoped_environment.h"

class DesktopRecorderTest : public ::testing::Test {
 protected:
  DesktopRecorderTest() = default;
  // A desktop of that size instead of 640 x 480.
  DesktopRecorderTest(int width, int height) : display_(width, height) {}

  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    daemon_ = std::make_unique<testsupport::PulseDaemon>();
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
    environment_ = {{"DISPLAY", display_.displayName()},
                    {"PULSE_SERVER", daemon_->server()},
                    {"LC_ALL", "en_US.UTF-8"}};
  }

  // The recorder's windows go on the test's display, where clicks and the
  // tools that look at windows (xdotool, xprop) reach them.
  void ShowWindowsOnTheDisplay() {
    environment_["QT_QPA_PLATFORM"] = "xcb";
    displayForTools_.Set("DISPLAY", display_.displayName());
  }

  // The launches so far have all started up.
  bool Ready(std::size_t launches = 1) const {
    return run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate", launches);
  }

  // A second launch: the running recorder's start request.
  void AskForARecording(std::size_t requestsSoFar) {
    using namespace std::chrono_literals;
    testsupport::ChildProcess second = run_.Launch(environment_);
    EXPECT_EQ(second.WaitFor(10s), 1);
    EXPECT_TRUE(run_.WaitForLog("多进程启动方式开始录制", requestsSoFar + 1)) << run_.Logs();
  }

  // The recording's file has grown past its first packets.
  bool Records() const {
    using namespace std::chrono_literals;
    return testsupport::WaitUntil(
        [&] {
          const std::string ts = run_.TransportStreamFile();
          return !ts.empty() && platform::fs::FileSize(ts).value_or(0) > 64 * 1024;
        },
        60s);
  }

  // A recorder that has started up is asked for a recording, which runs
  // until its file has grown past its first packets.
  void RecordUntilItWrites() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(Ready()) << run_.Logs();
    AskForARecording(0);
    ASSERT_TRUE(run_.WaitForLog("开启录制线程", 1, 30s)) << run_.Logs();
    ASSERT_TRUE(Records()) << "the recording wrote nothing";
  }

  // The program has ended all that a program can end: its main thread is
  // gone. A thread inside a call that a drive's program took before it
  // stopped waits for the answer whatever signal comes, until the drive
  // answers or goes.
  static bool MainThreadEnded(testsupport::ChildProcess& program) {
    using namespace std::chrono_literals;
    if (program.WaitFor(0ms)) return true;
    std::ifstream stat("/proc/" + std::to_string(program.pid()) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || line.size() < name + 3 || line[name + 2] == 'Z';
  }

  // The recordings folder on the run's drive d:.
  std::string Recordings() const { return run_.drive() + "/TavixRecorder"; }

  // Regular files (not links) of the folder whose names end so.
  static std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& end) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string path = entry.path().string();
      if (entry.is_regular_file() && !entry.is_symlink() && path.size() >= end.size() &&
          path.compare(path.size() - end.size(), end.size(), end) == 0) {
        files.push_back(path);
      }
    }
    return files;
  }

  testsupport::XvfbServer display_{640, 480};
  std::unique_ptr<testsupport::PulseDaemon> daemon_;
  testsupport::RecorderRun run_;
  std::map<std::string, std::string> environment_;
  testsupport::ScopedEnvironment displayForTools_;
};
