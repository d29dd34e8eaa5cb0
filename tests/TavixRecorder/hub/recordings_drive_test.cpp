// The one owner of the calls to the recordings' drives: calls made in order
// on the drive's own thread, a slow drive waited for as long as it shows
// progress, a silent one judged so once and asked nothing more until it is
// back, and an asker that stops waiting never has its call made late.
#include "hub/RecordingsDrive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/sim_clock.h"
#include "platform/fs/drives.h"
#include "platform/fs/new_file.h"
#include "platform/fs/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"

namespace {

using namespace std::chrono_literals;
using Outcome = RecordingsDrive::Outcome;

// A call that waits until released, as a drive that stopped answering holds
// it; shared with the call, which may outlive the test's wait for it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  std::function<int()> Held(int value) {
    return [this, value] {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return value;
    };
  }
  bool AwaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class RecordingsDriveTest : public ::testing::Test {
 protected:
  RecordingsDrive::Settings Settings() {
    RecordingsDrive::Settings settings;
    settings.clock = &_clock;
    settings.silentAfter = 20s;
    settings.progressLook = 250ms;
    settings.driveOf = [](const std::string& path) {
      // The first element names the drive: "/a/x" lies on "/a".
      return path.substr(0, path.find('/', 1));
    };
    settings.deviceWork = [this](const std::string&) -> std::optional<std::uint64_t> {
      return _deviceWork.load();
    };
    return settings;
  }

  // Moves the clock on a look at a time until the answer comes, at most
  // `bound` of the clock's time; the answer, or nothing. The clock moves only
  // while the asker waits on it, so no step is lost on a busy machine.
  template <class Answer>
  std::optional<Answer> AdvanceUntilAnswered(std::future<Answer>& answer,
                                             std::chrono::milliseconds bound,
                                             const std::function<void()>& eachStep = {}) {
    auto ready = [&] { return answer.wait_for(0ms) == std::future_status::ready; };
    for (auto moved = 0ms; moved <= bound; moved += 250ms) {
      for (int i = 0; i < 20000 && !ready() && !_clock.NextDeadline(); ++i) {
        std::this_thread::sleep_for(1ms);
      }
      if (ready()) return answer.get();
      if (eachStep) eachStep();
      const std::size_t waits = _clock.WaitsBegun();
      _clock.Advance(250ms);
      for (int i = 0; i < 2000 && !ready() && !_clock.AwaitWaitsBegun(waits + 1, 10ms); ++i) {
      }
    }
    if (answer.wait_for(20s) == std::future_status::ready) return answer.get();
    return std::nullopt;
  }

  platform::clock::ManualClock _clock;
  std::atomic<std::uint64_t> _deviceWork{0};
};

TEST_F(RecordingsDriveTest, CallsToOneDriveAreMadeInOrderOffTheAskersThread) {
  RecordingsDrive drive(Settings());
  std::vector<int> order;
  std::mutex orderMutex;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> offTheAsker{true};
  for (int i = 0; i < 5; ++i) {
    auto answer = drive.Call<int>("/a/file", "look", [&, i] {
      if (std::this_thread::get_id() == caller) offTheAsker = false;
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(i);
      return i * 10;
    });
    ASSERT_EQ(answer.outcome, Outcome::kAnswered);
    EXPECT_EQ(*answer.value, i * 10);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(offTheAsker);
}

// The drive holds a call and its device does nothing: the call, every call
// behind it and every later one are answered silent, none of them made, until
// the held call returns.
TEST_F(RecordingsDriveTest, ADriveThatTakesNothingForTheBoundIsSilentUntilItAnswers) {
  RecordingsDrive drive(Settings());
  auto gate = std::make_shared<Gate>();
  auto held = std::async(std::launch::async, [&] {
    return drive.Call<int>("/a/file", "write", gate->Held(1)).outcome;
  });
  ASSERT_TRUE(gate->AwaitEntered());
  std::atomic<bool> behindMade{false};
  auto behind = std::async(std::launch::async, [&] {
    return drive
        .Call<int>("/a/other", "sync", [&] {
          behindMade = true;
          return 2;
        })
        .outcome;
  });

  const auto first = AdvanceUntilAnswered(held, 21s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Outcome::kSilent);
  ASSERT_EQ(behind.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(behind.get(), Outcome::kSilent);
  EXPECT_TRUE(drive.IsSilent("/a/x"));

  // Asked while silent: answered at once, never made.
  std::atomic<bool> laterMade{false};
  auto later = drive.Call<int>("/a/file", "free space", [&] {
    laterMade = true;
    return 3;
  });
  EXPECT_EQ(later.outcome, Outcome::kSilent);

  // Another drive is not held by this one.
  EXPECT_EQ(drive.Call<int>("/b/file", "look", [] { return 4; }).outcome, Outcome::kAnswered);

  gate->Release();
  // Back: the next call is made.
  bool back = false;
  for (int i = 0; i < 2000 && !back; ++i) {
    back = !drive.IsSilent("/a/x");
    if (!back) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(drive.Call<int>("/a/file", "look", [] { return 5; }).outcome, Outcome::kAnswered);
  EXPECT_FALSE(behindMade);
  EXPECT_FALSE(laterMade);
}

// A slow drive whose device keeps working is waited for however long its
// call takes.
TEST_F(RecordingsDriveTest, ADriveWhoseDeviceWorksIsSlowNotSilent) {
  RecordingsDrive drive(Settings());
  auto gate = std::make_shared<Gate>();
  auto slow = std::async(std::launch::async, [&] {
    return drive.Call<int>("/a/file", "sync", gate->Held(7));
  });
  ASSERT_TRUE(gate->AwaitEntered());
  std::size_t steps = 0;
  const auto stillWaiting = AdvanceUntilAnswered(slow, 70s, [&] {
    ++_deviceWork;
    if (++steps == 240) gate->Release();
  });
  ASSERT_TRUE(stillWaiting);
  EXPECT_EQ(stillWaiting->outcome, Outcome::kAnswered);
  EXPECT_EQ(*stillWaiting->value, 7);
  EXPECT_GE(steps, 240u);
}

// Each row: how the asker stops waiting; the call it asked for is then never
// made (queued) and the program's end never waits.
TEST_F(RecordingsDriveTest, AnAskerThatStopsWaitingNeverHasItsCallMadeLate) {
  struct Row {
    const char* name;
    bool byGiveUpAll;
  };
  for (const Row& row : {Row{"its own giving up", false}, Row{"the program's end", true}}) {
    SCOPED_TRACE(row.name);
    RecordingsDrive drive(Settings());
    auto gate = std::make_shared<Gate>();
    auto held = std::async(std::launch::async, [&] {
      return drive.Call<int>("/a/file", "write", gate->Held(1)).outcome;
    });
    ASSERT_TRUE(gate->AwaitEntered());
    std::atomic<bool> stop{false};
    auto removed = std::make_shared<std::atomic<bool>>(false);
    auto queued = std::async(std::launch::async, [&] {
      return drive
          .Call<bool>(
              "/a/part", "remove", [removed] { return *removed = true; },
              [&] { return stop.load(); })
          .outcome;
    });
    ASSERT_TRUE(_clock.AwaitWaitsBegun(2, 20s));
    if (row.byGiveUpAll) {
      drive.GiveUpAll();
    } else {
      stop = true;
    }
    _clock.Advance(250ms);
    ASSERT_EQ(queued.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(queued.get(), Outcome::kGivenUp);
    if (row.byGiveUpAll) {
      ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(held.get(), Outcome::kGivenUp);
      EXPECT_EQ(drive.Call<int>("/b/x", "look", [] { return 1; }).outcome, Outcome::kGivenUp);
    }
    gate->Release();
    if (!row.byGiveUpAll) {
      const auto first = AdvanceUntilAnswered(held, 5s);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, Outcome::kAnswered);
      // The drive went on with what was asked after: not with the given-up call.
      EXPECT_EQ(drive.Call<int>("/a/file", "look", [] { return 2; }).outcome,
                Outcome::kAnswered);
    }
    EXPECT_FALSE(*removed);
  }
}

// The program's end: a drive that answers still has what was asked of it
// made (the recording's last bytes); one that shows no progress for the
// end's short patience is judged silent then, not after the whole bound; a
// drive that keeps showing progress is waited for no longer than the end's
// bound; work made by someone else is not waited for at all.
TEST_F(RecordingsDriveTest, AtTheProgramsEndAnsweringDrivesAreStillCalledAndOthersCostLittle) {
  {
    SCOPED_TRACE("an answering drive");
    RecordingsDrive drive(Settings());
    auto gate = std::make_shared<Gate>();
    auto held = std::async(std::launch::async, [&] {
      return drive.Call<int>("/a/file", "write", gate->Held(1)).outcome;
    });
    ASSERT_TRUE(gate->AwaitEntered());
    auto made = std::make_shared<std::atomic<bool>>(false);
    auto queued = std::async(std::launch::async, [&] {
      return drive.Call<bool>("/a/file", "sync", [made] { return *made = true; }).outcome;
    });
    ASSERT_TRUE(_clock.AwaitWaitsBegun(2, 20s));
    drive.ProgramEnds();
    gate->Release();
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(held.get(), Outcome::kAnswered);
    ASSERT_EQ(queued.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(queued.get(), Outcome::kAnswered);
    EXPECT_TRUE(*made);
    EXPECT_EQ(drive.Call<int>("/b/x", "look", [] { return 1; }).outcome, Outcome::kAnswered);
  }
  {
    SCOPED_TRACE("a drive that holds its call");
    RecordingsDrive drive(Settings());
    auto gate = std::make_shared<Gate>();
    auto held = std::async(std::launch::async, [&] {
      return drive.Call<int>("/a/file", "write", gate->Held(1)).outcome;
    });
    ASSERT_TRUE(gate->AwaitEntered());
    ASSERT_TRUE(_clock.AwaitWaitsBegun(1, 20s));
    drive.ProgramEnds();
    // Judged on the clock, not at once.
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
    const auto answer = AdvanceUntilAnswered(held, 1500ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Outcome::kSilent);
    gate->Release();
  }
  {
    SCOPED_TRACE("a drive that crawls on");
    RecordingsDrive drive(Settings());
    auto gate = std::make_shared<Gate>();
    auto held = std::async(std::launch::async, [&] {
      return drive.Call<int>("/a/file", "sync", gate->Held(1)).outcome;
    });
    ASSERT_TRUE(gate->AwaitEntered());
    ASSERT_TRUE(_clock.AwaitWaitsBegun(1, 20s));
    drive.ProgramEnds();
    const auto answer = AdvanceUntilAnswered(held, 8s, [this] { ++_deviceWork; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Outcome::kGivenUp);
    gate->Release();
  }
  {
    SCOPED_TRACE("work made by someone else");
    RecordingsDrive drive(Settings());
    drive.ProgramEnds();
    EXPECT_EQ(drive.WaitWhileWorking("/a/file", "the converter", [] { return false; }),
              Outcome::kGivenUp);
  }
}

// A watch that stops gives up the look its drive holds: the wait ends at
// once, looks asked while it is stopped are never made, and once it watches
// again its looks go on (on its drive, once the held one returns).
TEST_F(RecordingsDriveTest, AGivenUpCallUnderWayEndsTheWaitAndLaterCallsGoOn) {
  RecordingsDrive drive(Settings());
  auto gate = std::make_shared<Gate>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto giveUp = [abandoned] { return abandoned->load(); };
  auto waiting = std::async(std::launch::async, [&] {
    return drive.Call<int>("/a/file", "look", gate->Held(1), giveUp).outcome;
  });
  ASSERT_TRUE(gate->AwaitEntered());
  ASSERT_TRUE(_clock.AwaitWaitsBegun(1, 20s));
  *abandoned = true;
  _clock.Advance(250ms);
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Outcome::kGivenUp);
  std::atomic<bool> made{false};
  const auto whileStopped = drive.Call<int>(
      "/b/file", "look",
      [&] {
        made = true;
        return 2;
      },
      giveUp);
  EXPECT_EQ(whileStopped.outcome, Outcome::kGivenUp);
  EXPECT_FALSE(made);

  abandoned = std::make_shared<std::atomic<bool>>(false);
  auto resumed = [abandoned] { return abandoned->load(); };
  const auto elsewhere = drive.Call<int>("/b/file", "look", [] { return 3; }, resumed);
  ASSERT_EQ(elsewhere.outcome, Outcome::kAnswered);
  EXPECT_EQ(*elsewhere.value, 3);
  auto behind = std::async(std::launch::async, [&] {
    return drive.Call<int>("/a/file", "look", [] { return 4; }, resumed);
  });
  gate->Release();
  const auto answered = AdvanceUntilAnswered(behind, 5s);
  ASSERT_TRUE(answered);
  ASSERT_EQ(answered->outcome, Outcome::kAnswered);
  EXPECT_EQ(*answered->value, 4);
}

// An asker that decides to stop tells the owner so: it stops waiting at
// once, without the clock moving a look further.
TEST_F(RecordingsDriveTest, AnAskerToldToLookAtItsGiveUpNowStopsWaitingAtOnce) {
  RecordingsDrive drive(Settings());
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> stop{false};
  auto held = std::async(std::launch::async, [&] {
    return drive.Call<int>("/a/file", "write", gate->Held(1), [&] { return stop.load(); })
        .outcome;
  });
  ASSERT_TRUE(gate->AwaitEntered());
  ASSERT_TRUE(_clock.AwaitWaitsBegun(1, 20s));
  stop = true;
  drive.AskGiveUpsNow("/a/other");
  ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(held.get(), Outcome::kGivenUp);
  gate->Release();
}

// What is let go on the drive (an open file) goes on the drive's thread
// after the call it holds, also when the drive was judged silent meanwhile
// or every wait was given up; never on the asker's thread.
TEST_F(RecordingsDriveTest, WhatIsLetGoGoesOnTheDrivesThreadAfterItsHeldCall) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "judged silent" : "given up");
    RecordingsDrive drive(Settings());
    auto gate = std::make_shared<Gate>();
    auto held = std::async(std::launch::async, [&] {
      return drive.Call<int>("/a/file", "write", gate->Held(1)).outcome;
    });
    ASSERT_TRUE(gate->AwaitEntered());
    struct Tracked {
      explicit Tracked(std::shared_ptr<std::promise<std::thread::id>> promise)
          : gone(std::move(promise)) {}
      Tracked(const Tracked&) = delete;
      Tracked& operator=(const Tracked&) = delete;
      ~Tracked() { gone->set_value(std::this_thread::get_id()); }
      std::shared_ptr<std::promise<std::thread::id>> gone;
    };
    auto gone = std::make_shared<std::promise<std::thread::id>>();
    auto goneThread = gone->get_future();
    drive.LetGoOnTheDrive("/a/file", std::make_shared<Tracked>(gone));
    if (silent) {
      const auto first = AdvanceUntilAnswered(held, 21s);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, Outcome::kSilent);
    } else {
      drive.GiveUpAll();
      ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(held.get(), Outcome::kGivenUp);
    }
    EXPECT_EQ(goneThread.wait_for(0ms), std::future_status::timeout);
    gate->Release();
    ASSERT_EQ(goneThread.wait_for(20s), std::future_status::ready);
    EXPECT_NE(goneThread.get(), std::this_thread::get_id());
  }
}

// Work made on the drive by someone else (the converter): waited for while
// it shows progress, silent once it shows none. The calls that follow at
// once are answered silent without a wait of their own; a bound later the
// drive is asked again (no call of ours is held whose return could tell
// that it is back, and its device may count nothing).
TEST_F(RecordingsDriveTest, SomeoneElsesWorkIsWaitedForWhileTheDriveShowsProgress) {
  RecordingsDrive drive(Settings());
  std::atomic<bool> done{false};
  auto working = std::async(std::launch::async, [&] {
    return drive.WaitWhileWorking("/a/out.mp4.part", "converter", [&] { return done.load(); });
  });
  std::size_t steps = 0;
  const auto finished = AdvanceUntilAnswered(working, 60s, [&] {
    drive.NoteProgress("/a/out.mp4.part");
    if (++steps == 200) done = true;
  });
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, Outcome::kAnswered);

  auto stalled = std::async(std::launch::async, [&] {
    return drive.WaitWhileWorking("/a/out.mp4.part", "converter", [] { return false; });
  });
  const auto silent = AdvanceUntilAnswered(stalled, 21s);
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, Outcome::kSilent);
  EXPECT_TRUE(drive.IsSilent("/a"));
  std::atomic<bool> made{false};
  EXPECT_EQ(drive.Call<int>("/a/out.mp4.part", "remove", [&] { return (made = true) ? 1 : 0; })
                .outcome,
            Outcome::kSilent);
  EXPECT_FALSE(made);
  _clock.Advance(20s);
  EXPECT_EQ(drive.Call<int>("/a/out.mp4.part", "remove", [] { return 1; }).outcome,
            Outcome::kAnswered);
  EXPECT_FALSE(drive.IsSilent("/a"));
}

TEST(DriveTableTest, TheMountPointIsToldFromThePathsTextAlone) {
  struct Row {
    const char* path;
    const char* mount;
  };
  for (const Row& row : {Row{"/proc/self/status", "/proc"}, Row{"/proc", "/proc"},
                         Row{"/proc/../proc/1", "/proc"}, Row{"/procedure", "/"},
                         Row{"relative/path", ""}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(platform::fs::MountPointOf(row.path), row.mount);
  }
  // A kernel file system without a device tells no work.
  EXPECT_FALSE(platform::fs::DeviceWorkOf("/proc"));
}

// On a stick whose device holds every request: the owner sees its device
// idle and judges it silent, and calls it again once the device answers.
TEST(RecordingsDriveOnAStick, ADeviceThatHoldsEveryRequestIsSilentAndBackOnceReleased) {
  testsupport::TempFolder mountPoint;
  testsupport::FuseVolume volume(testsupport::FuseFileSystem::ExFat, mountPoint.path(), "64M",
                                 false, testsupport::ImageOn::Device);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  const std::string folder = mountPoint.path();
  RecordingsDrive::Settings settings;
  settings.silentAfter = 1s;  // only a held device ever reaches it here
  RecordingsDrive drive(settings);
  EXPECT_EQ(drive.Call<std::string>(folder, "mount", [&] { return platform::fs::MountPointOf(folder); })
                .value.value_or(""),
            folder);
  EXPECT_TRUE(platform::fs::DeviceWorkOf(folder)) << "no device told beneath the stick";

  platform::fs::HeldNewFile file;
  std::error_code error;
  ASSERT_TRUE(file.Create(folder + "/a.mp4.part", ".mp4.part", &error)) << error.message();
  const std::string bytes(256 * 1024, 'm');
  ASSERT_EQ(write(file.descriptor(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  auto sync = [folder] {
    std::error_code syncError;
    return platform::fs::SyncFolder(folder, &syncError);
  };
  EXPECT_EQ(drive.Call<bool>(folder, "sync", sync).outcome, RecordingsDrive::Outcome::kAnswered);

  volume.device()->Hold();
  ASSERT_EQ(write(file.descriptor(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(drive.Call<bool>(folder, "sync", sync).outcome, RecordingsDrive::Outcome::kSilent);
  EXPECT_TRUE(drive.IsSilent(folder));
  std::atomic<bool> made{false};
  EXPECT_EQ(drive.Call<bool>(folder + "/b", "look", [&] { return made = true; }).outcome,
            RecordingsDrive::Outcome::kSilent);

  volume.device()->Release();
  bool back = false;
  for (int i = 0; i < 4000 && !back; ++i) {
    back = !drive.IsSilent(folder);
    if (!back) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(back) << "the drive was not called again once its device answered";
  EXPECT_FALSE(made);

  // A device that fails: the call answers, with the failure and its reason.
  volume.device()->Fail();
  ASSERT_EQ(write(file.descriptor(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  auto failed = drive.Call<std::error_code>(folder, "sync", [&file] {
    std::error_code syncError;
    file.Sync(&syncError);
    return syncError;
  });
  ASSERT_EQ(failed.outcome, RecordingsDrive::Outcome::kAnswered);
  EXPECT_TRUE(*failed.value) << "a failing device's sync gave no reason";
}

}  // namespace
