// The recorder program at start-up: its saving and watching models are in
// place, in their order, and a recording left over from an interrupted run
// is found and offered.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/support/recorder_run.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

class SavingStartupTest : public ::testing::Test {
 protected:
  std::string Logs() const { return run_.Logs(); }

  testsupport::RecorderRun run_;
};

TEST_F(SavingStartupTest, ModelsStartInOrderAndALeftoverIsOffered) {
  const std::string folder = run_.drive() + "/TavixRecorder";
  std::filesystem::create_directories(folder);
  // Three transport-stream packets: what the scan takes for a recording.
  std::string packets(3 * 188, '\xff');
  for (std::size_t at = 0; at < packets.size(); at += 188) packets[at] = 0x47;
  std::ofstream(folder + "/TavixRecorder_2020-01-02_03-04-05.ts", std::ios::binary) << packets;
  const auto before = testsupport::ListFiles(run_.drive());

  ChildProcess recorder = run_.Launch({{"TAVIX_PLATFORM", "sim"}});
  ASSERT_TRUE(run_.WaitForLog("AsyncEmit:MvpType::Model_Model_StartAutoUpdate"));
  const std::string logs = Logs();
  const auto hddWatchDog = logs.find("连接HDDWatchDog.");
  const auto processMovie = logs.find("连接ProcessMovie");
  const auto offered = logs.find(
      "Emit:MvpType::Model_Model_SetProcessMovieData | argument:struct MovieMetaDataContainer");
  ASSERT_NE(hddWatchDog, std::string::npos);
  ASSERT_NE(processMovie, std::string::npos);
  ASSERT_NE(offered, std::string::npos);
  EXPECT_LT(hddWatchDog, processMovie);
  EXPECT_LT(processMovie, offered);
  EXPECT_NE(logs.find("argument:TavixRecorderTipsStates::CrashRecovery"), std::string::npos);

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
  EXPECT_EQ(testsupport::ListFiles(run_.drive()), before);
}

}  // namespace
