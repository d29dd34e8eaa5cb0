// Syncs that put a file's bytes and a folder's names on the drive, and calls
// to a drive that may never answer.
#include "platform/fs/drive_call.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/fs/new_file.h"
#include "platform/fs/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"

namespace {

using namespace std::chrono_literals;
using platform::fs::CallDriveWithin;
using platform::fs::DriveCallResult;
using testsupport::TempFolder;

// A call that waits until released, as a drive that stopped answering
// holds it; shared with the call, which may outlive the wait for it.
struct HeldCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool ended = false;

  static std::function<bool(std::error_code*)> Of(const std::shared_ptr<HeldCall>& held) {
    return [held](std::error_code*) {
      std::unique_lock<std::mutex> lock(held->mutex);
      held->changed.wait(lock, [&] { return held->released; });
      held->ended = true;
      held->changed.notify_all();
      return true;
    };
  }

  // True once the call has ended.
  bool Release() {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    return changed.wait_for(lock, 20s, [&] { return ended; });
  }
};

struct CallCase {
  const char* name;
  bool held;
  bool succeeds;
  bool givesUp;
  DriveCallResult expected;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class DriveCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(DriveCallTest, TellsHowTheCallWent) {
  const CallCase& c = GetParam();
  auto held = std::make_shared<HeldCall>();
  std::function<bool(std::error_code*)> call = HeldCall::Of(held);
  if (!c.held) {
    call = [succeeds = c.succeeds](std::error_code* error) {
      if (!succeeds) *error = std::make_error_code(std::errc::io_error);
      return succeeds;
    };
  }
  // Held calls are given a moment; the others all the time they need.
  const auto limit = c.held && !c.givesUp ? 200ms : std::chrono::milliseconds(60s);
  std::error_code error;
  const DriveCallResult result =
      CallDriveWithin(call, limit, [&] { return c.givesUp; }, &error);
  EXPECT_EQ(result, c.expected) << platform::fs::DriveCallResultName(result);
  EXPECT_EQ(error, c.expected == DriveCallResult::kFailed
                       ? std::make_error_code(std::errc::io_error)
                       : std::error_code());
  // A call left behind ends once its drive answers, with what it holds.
  if (c.held) {
    EXPECT_TRUE(held->Release());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DriveCallTest,
    ::testing::Values(CallCase{"Answers", false, true, false, DriveCallResult::kDone},
                      CallCase{"Fails", false, false, false, DriveCallResult::kFailed},
                      CallCase{"DoesNotAnswer", true, false, false, DriveCallResult::kNotAnswering},
                      CallCase{"HeldUntilGivenUp", true, false, true, DriveCallResult::kGivenUp}),
    [](const ::testing::TestParamInfo<CallCase>& param) { return param.param.name; });

TEST(SyncFolder, SyncsAFolderAndTellsWhyNot) {
  TempFolder top;
  std::ofstream(top.path() + "/file") << "x";
  struct Case {
    std::string path;
    std::error_code expected;
  };
  for (const Case& c : {Case{top.path(), {}},
                        Case{top.path() + "/file", std::make_error_code(std::errc::not_a_directory)},
                        Case{top.path() + "/missing",
                             std::make_error_code(std::errc::no_such_file_or_directory)},
                        Case{"q:\\TavixRecorder",
                             std::make_error_code(std::errc::no_such_file_or_directory)}}) {
    std::error_code error;
    EXPECT_EQ(platform::fs::SyncFolder(c.path, &error), !c.expected) << c.path;
    EXPECT_EQ(error, c.expected) << c.path << ": " << error.message();
  }
}

// On a stick whose device fails, the syncs say so; on one whose device
// holds every request, a sync does not answer and is left behind.
TEST(DriveSync, OnADeviceThatFailsOrHolds) {
  TempFolder mountPoint;
  testsupport::FuseVolume volume(testsupport::FuseFileSystem::ExFat, mountPoint.path(), "64M",
                                 false, testsupport::ImageOn::Device);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  const std::string folder = mountPoint.path();
  platform::fs::HeldNewFile file;
  std::error_code error;
  ASSERT_TRUE(file.Create(folder + "/a.mp4.part", ".mp4.part", &error)) << error.message();
  const std::string bytes(256 * 1024, 'm');
  ASSERT_EQ(write(file.descriptor(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(file.Sync(&error)) << error.message();
  EXPECT_TRUE(platform::fs::SyncFolder(folder, &error)) << error.message();

  volume.device()->Hold();
  ASSERT_EQ(write(file.descriptor(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  const DriveCallResult held = CallDriveWithin(
      [folder](std::error_code* syncError) { return platform::fs::SyncFolder(folder, syncError); },
      300ms, {}, &error);
  EXPECT_EQ(held, DriveCallResult::kNotAnswering) << platform::fs::DriveCallResultName(held);

  volume.device()->Fail();
  volume.device()->Release();
  error.clear();
  EXPECT_FALSE(file.Sync(&error));
  EXPECT_TRUE(error) << "a failing device's sync gave no reason";
}

}  // namespace
