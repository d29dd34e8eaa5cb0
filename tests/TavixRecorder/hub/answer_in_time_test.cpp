// Calls that may never answer, waited for until a deadline or until the
// waiter gives up, and left behind to end on their own.
#include "hub/AnswerInTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/fs/new_file.h"
#include "platform/fs/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"

namespace {

using namespace std::chrono_literals;
using Clock = PendingAnswer<bool>::Clock;
using testsupport::TempFolder;

// What a call to a drive gives back: whether it went through, and why not.
struct Reply {
  bool succeeded = false;
  std::error_code error;
};

// A call that waits until released, as a drive that stopped answering
// holds it; shared with the call, which may outlive the wait for it.
struct HeldCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool ended = false;

  static std::function<Reply()> Of(const std::shared_ptr<HeldCall>& held) {
    return [held] {
      std::unique_lock<std::mutex> lock(held->mutex);
      held->changed.wait(lock, [&] { return held->released; });
      held->ended = true;
      held->changed.notify_all();
      return Reply{true, {}};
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

enum class Outcome { kDone, kFailed, kNotAnswering, kGivenUp };

const char* NameOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "done";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNotAnswering:
      return "not answering";
    case Outcome::kGivenUp:
      return "given up";
  }
  return "unknown";
}

struct CallCase {
  const char* name;
  bool held;
  bool succeeds;
  bool givesUp;
  Outcome expected;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class AnswerInTimeTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(AnswerInTimeTest, TellsHowTheCallWent) {
  const CallCase& c = GetParam();
  auto held = std::make_shared<HeldCall>();
  std::function<Reply()> call = HeldCall::Of(held);
  if (!c.held) {
    call = [succeeds = c.succeeds] {
      return Reply{succeeds, succeeds ? std::error_code()
                                      : std::make_error_code(std::errc::io_error)};
    };
  }
  // Held calls are given a moment; the others all the time they need.
  const auto limit = c.held && !c.givesUp ? 200ms : std::chrono::milliseconds(60s);
  const auto deadline = Clock::now() + limit;
  PendingAnswer<Reply> pending(call);
  const std::optional<Reply> reply = pending.WaitUntil(deadline, [&] { return c.givesUp; });
  Outcome result = Clock::now() >= deadline ? Outcome::kNotAnswering : Outcome::kGivenUp;
  std::error_code error;
  if (reply) {
    result = reply->succeeded ? Outcome::kDone : Outcome::kFailed;
    if (!reply->succeeded) error = reply->error;
  }
  EXPECT_EQ(result, c.expected) << NameOf(result);
  EXPECT_EQ(error, c.expected == Outcome::kFailed ? std::make_error_code(std::errc::io_error)
                                                  : std::error_code());
  EXPECT_FALSE(pending.NotStarted());
  // A call left behind ends once its drive answers, with what it holds.
  if (c.held) {
    EXPECT_TRUE(held->Release());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AnswerInTimeTest,
    ::testing::Values(CallCase{"Answers", false, true, false, Outcome::kDone},
                      CallCase{"Fails", false, false, false, Outcome::kFailed},
                      CallCase{"DoesNotAnswer", true, false, false, Outcome::kNotAnswering},
                      CallCase{"HeldUntilGivenUp", true, false, true, Outcome::kGivenUp}),
    [](const ::testing::TestParamInfo<CallCase>& param) { return param.param.name; });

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
  PendingAnswer<bool> held([folder] {
    std::error_code syncError;
    return platform::fs::SyncFolder(folder, &syncError);
  });
  EXPECT_EQ(held.WaitUntil(Clock::now() + 300ms), std::nullopt)
      << "the sync answered while its device held every request";

  volume.device()->Fail();
  volume.device()->Release();
  error.clear();
  EXPECT_FALSE(file.Sync(&error));
  EXPECT_TRUE(error) << "a failing device's sync gave no reason";
}

}  // namespace
