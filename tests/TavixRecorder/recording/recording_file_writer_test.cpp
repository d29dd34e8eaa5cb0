// The recording's file behind its own buffer, on drives that block, are slow
// or fail: the muxer's Put never waits for the drive, every byte taken
// reaches the file in order by the finish, a full buffer is told once and
// keeps the file whole at what came before, a failing drive is told once and
// gets nothing more, and syncs run between writes, spaced out on a drive
// whose syncs are slow. The drive's time is a manual clock that the simulated
// drive moves itself, so the cases hold on any machine load. The finish
// syncs what it wrote. The file's calls are made by a drive owner of the
// test's own, whose time is a second manual clock: a drive that takes
// bytes, however slowly, is waited for; one that takes nothing for the
// owner's bound does not answer, at the stop or during the recording; the
// finish's last bound leaves a held call to the drive's thread, and nothing
// of the writer acts after the finish returned.
#include "recording/RecordingFileWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hub/RecordingsDrive.h"
#include "platform/clock/sim_clock.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = platform::clock::Clock;
using PutResult = RecordingFileWriter::PutResult;
using Step = RecordingFileWriter::Step;

// A drive the test holds and lets go, whose writes and syncs take the
// simulated time given, and which fails as told.
class SimDrive {
 public:
  explicit SimDrive(platform::clock::ManualClock& clock) : clock_(clock) {}

  struct SyncCall {
    Clock::TimePoint began;
    Clock::TimePoint ended;
    std::size_t bytesBefore;  // written before it
  };

  // Holding: every write (or sync) waits until Release.
  void HoldWrites() { Set(&holdWrites_, true); }
  void HoldSyncs() { Set(&holdSyncs_, true); }
  void Release() {
    Set(&holdWrites_, false);
    Set(&holdSyncs_, false);
  }
  void TakeEachWrite(std::chrono::milliseconds time) { writeTime_ = time; }
  // Each write waits until the clock, moved by the test, has passed this long.
  void WaitOutEachWrite(std::chrono::milliseconds time) { writeWait_ = time; }
  std::size_t WritesWaiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writesWaited_;
  }
  void TakeEachSync(std::chrono::milliseconds time) { syncTime_ = time; }
  // Each sync takes the time its unsynced bytes take at this pace.
  void SyncAtBytesPerSecond(std::size_t rate) { syncRate_ = rate; }
  // The drive owner's clock moves with the drive's work too.
  void AlsoMove(platform::clock::ManualClock* clock) { alsoMoved_ = clock; }
  // The write that reaches this many bytes in all fails, with nothing of it kept.
  void FailWritesFrom(std::size_t bytes, std::error_code error) {
    failFrom_ = bytes;
    writeError_ = error;
  }
  void FailSyncs(std::error_code error) { syncError_ = error; }

  // Blocks until a write or sync is held, at most a generous bound.
  bool AwaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return held_ > 0; });
  }

  std::string Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  std::vector<SyncCall> Syncs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
  }
  int Closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }
  // A writing thread left behind ends with the close, once let go.
  bool AwaitClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return closes_ > 0; });
  }
  bool Overlapped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }
  // The file was let go (destroyed) without a close, once its drive answered
  // the call it held.
  bool AwaitLetGo() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return filesGone_ > 0; });
  }
  int FilesGone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filesGone_;
  }

  std::unique_ptr<DriveFile> File();

 private:
  friend class SimDriveFile;
  void Set(bool* flag, bool value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      *flag = value;
    }
    changed_.notify_all();
  }
  // Waits while held; marks the call under way.
  void Enter(const bool* hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_) overlapped_ = true;
    busy_ = true;
    if (*hold) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [hold] { return !*hold; });
      --held_;
    }
  }

  void Move(std::chrono::milliseconds time) {
    clock_.Advance(time);
    if (alsoMoved_ != nullptr) alsoMoved_->Advance(time);
  }
  // Notified under the lock: the test may end the drive as soon as it sees it.
  void FileGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesGone_;
    changed_.notify_all();
  }

  bool Write(const void* data, std::size_t size, std::error_code* error) {
    Enter(&holdWrites_);
    if (writeTime_.count() > 0) Move(writeTime_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (writeWait_.count() > 0) {
      ++writesWaited_;
      clock_.WaitUntil(lock, changed_, clock_.Now() + writeWait_, [] { return false; });
    }
    busy_ = false;
    if (failFrom_ && bytes_.size() + size >= *failFrom_) {
      *error = writeError_;
      return false;
    }
    bytes_.append(static_cast<const char*>(data), size);
    return true;
  }
  std::optional<std::uint64_t> Sync(std::error_code* error) {
    Enter(&holdSyncs_);
    const Clock::TimePoint began = clock_.Now();
    if (syncTime_.count() > 0) Move(syncTime_);
    if (syncRate_ > 0) {
      std::size_t unsynced = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        unsynced = bytes_.size() - (syncs_.empty() ? 0 : syncs_.back().bytesBefore);
      }
      Move(std::chrono::milliseconds(unsynced * 1000 / syncRate_));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    syncs_.push_back({began, clock_.Now(), bytes_.size()});
    if (syncError_) {
      *error = *syncError_;
      return std::nullopt;
    }
    return bytes_.size();
  }
  bool Close(std::error_code*) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++closes_;
    }
    changed_.notify_all();
    return true;
  }

  platform::clock::ManualClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holdWrites_ = false;
  bool holdSyncs_ = false;
  int held_ = 0;
  bool busy_ = false;
  bool overlapped_ = false;
  std::chrono::milliseconds writeTime_{0};
  std::chrono::milliseconds writeWait_{0};
  std::size_t writesWaited_ = 0;
  std::chrono::milliseconds syncTime_{0};
  std::size_t syncRate_ = 0;
  platform::clock::ManualClock* alsoMoved_ = nullptr;
  int filesGone_ = 0;
  std::optional<std::size_t> failFrom_;
  std::error_code writeError_;
  std::optional<std::error_code> syncError_;
  std::string bytes_;
  std::vector<SyncCall> syncs_;
  int closes_ = 0;
};

class SimDriveFile final : public DriveFile {
 public:
  explicit SimDriveFile(SimDrive& drive) : drive_(drive) {}
  ~SimDriveFile() override { drive_.FileGone(); }
  bool Write(const void* data, std::size_t size, std::error_code* error) override {
    return drive_.Write(data, size, error);
  }
  std::optional<std::uint64_t> Sync(std::error_code* error) override { return drive_.Sync(error); }
  bool Close(std::error_code* error) override { return drive_.Close(error); }

 private:
  SimDrive& drive_;
};

std::unique_ptr<DriveFile> SimDrive::File() { return std::make_unique<SimDriveFile>(*this); }

// A muxer's output: chunks of distinct bytes, so order and gaps show.
std::string Chunk(int index, std::size_t size) {
  std::string chunk(size, '\0');
  for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>('A' + (index + i) % 26);
  return chunk;
}

struct Failure {
  std::error_code error;
  Step step;
};

class RecordingFileWriterTest : public ::testing::Test {
 protected:
  RecordingFileWriterSettings Settings(std::size_t bufferBytes, std::size_t syncAllowance = 0) {
    RecordingFileWriterSettings settings;
    settings.bufferBytes = bufferBytes;
    settings.syncAllowanceBytes = syncAllowance;
    settings.syncPeriod = 1000ms;
    settings.behindBytes = bufferBytes / 2;
    settings.clock = &clock_;
    settings.drive = &owner_;
    settings.path = "/sim/TavixRecorder/recording.ts";
    return settings;
  }
  std::unique_ptr<RecordingFileWriter> MakeWriter(std::size_t bufferBytes,
                                                  std::size_t syncAllowance = 0) {
    return std::make_unique<RecordingFileWriter>(
        drive_.File(), Settings(bufferBytes, syncAllowance), [this](const std::error_code& error, Step step) {
          std::lock_guard<std::mutex> lock(failuresMutex_);
          failures_.push_back({error, step});
          if (finishReturned_) ++failuresAfterFinish_;
        });
  }
  // `count` chunks of `size` put while the drive holds its writes, all
  // taken; the bytes the file must end with (empty when one was refused).
  std::string PutWhileWritesHeld(RecordingFileWriter& writer, int count, std::size_t size) {
    drive_.HoldWrites();
    std::string expected;
    for (int i = 0; i < count; ++i) {
      const std::string chunk = Chunk(i, size);
      if (writer.Put(chunk.data(), chunk.size()) != PutResult::kTaken) {
        ADD_FAILURE() << "chunk " << i << " was not taken";
        return std::string();
      }
      expected += chunk;
    }
    return expected;
  }
  // The finish of a writer whose drive moves the clock itself. The clock is
  // moved on only to the deadline of a wait of the writer's in which it
  // stayed half a second of real time with no wait begun after it: a writer
  // with nothing to do but wait for its time, never one at work, whose
  // every loop begins a wait, however briefly.
  RecordingFileWriter::Finished FinishMovingIdleWaits(RecordingFileWriter& writer) {
    auto finished = std::async(std::launch::async, [&] { return writer.Finish(); });
    std::size_t waits = clock_.WaitsBegun();
    auto waitsSeenSince = std::chrono::steady_clock::now();
    while (finished.wait_for(10ms) != std::future_status::ready) {
      if (clock_.WaitsBegun() != waits) {
        waits = clock_.WaitsBegun();
        waitsSeenSince = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - waitsSeenSince < 500ms) continue;
      const std::optional<Clock::TimePoint> next = clock_.NextDeadline();
      if (next && *next > clock_.Now() && *next - clock_.Now() <= 20000ms) {
        clock_.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock_.Now()));
      }
    }
    return finished.get();
  }
  // A call asked of the owner after the held one is answered once the drive
  // thread is done with everything before it: nothing of the test's drive
  // is used any more.
  void AwaitOwnerIdle() {
    for (int i = 0; i < 6000; ++i) {
      if (owner_.Call<bool>(Settings(0).path, "idle", [] { return true; })) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the drive's thread never came back";
  }
  static RecordingsDrive::Settings OwnerSettings(platform::clock::ManualClock& clock) {
    RecordingsDrive::Settings settings;
    settings.clock = &clock;
    settings.silentAfter = 20s;
    settings.deviceWork = [](const std::string&) { return std::optional<std::uint64_t>(); };
    settings.driveOf = [](const std::string&) { return std::string("/sim"); };
    return settings;
  }
  // The first chunk is put and written; the sync due a period later is held.
  void PutAndHoldTheFirstSync(RecordingFileWriter& writer, const std::string& first) {
    drive_.HoldSyncs();
    ASSERT_EQ(writer.Put(first.data(), first.size()), PutResult::kTaken);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return drive_.Bytes() == first; }, 60s));
    clock_.Advance(1000ms);
    ASSERT_TRUE(drive_.AwaitHeld());
  }
  std::vector<Failure> Failures() {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    return failures_;
  }

  platform::clock::ManualClock clock_;
  // The drive owner's time: it moves only when the test (or a drive that
  // takes bytes) moves it.
  platform::clock::ManualClock driveClock_;
  SimDrive drive_{clock_};
  RecordingsDrive owner_{OwnerSettings(driveClock_)};
  std::mutex failuresMutex_;
  std::vector<Failure> failures_;
  std::atomic<bool> finishReturned_{false};
  std::atomic<int> failuresAfterFinish_{0};
};

// A drive that pauses (a write or a sync held) takes none of the muxer's
// time: every Put is taken at once while it waits, and the finish writes
// everything, in order, once it goes on.
TEST_F(RecordingFileWriterTest, APausedDriveHoldsUpNoPutAndGetsEveryByteInOrder) {
  for (const bool syncHeld : {false, true}) {
    SCOPED_TRACE(syncHeld ? "sync held" : "write held");
    SimDrive drive(clock_);
    auto writer = std::make_unique<RecordingFileWriter>(drive.File(), Settings(1 << 20), nullptr);
    std::string expected;
    if (syncHeld) {
      drive.HoldSyncs();
      const std::string first = Chunk(0, 1000);
      ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
      expected += first;
      // The first sync comes a period after the start.
      clock_.Advance(1000ms);
    } else {
      drive.HoldWrites();
      const std::string first = Chunk(0, 1000);
      ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
      expected += first;
    }
    ASSERT_TRUE(drive.AwaitHeld());
    for (int i = 1; i <= 200; ++i) {
      const std::string chunk = Chunk(i, 1316);
      ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken) << i;
      expected += chunk;
    }
    drive.Release();
    writer->Finish();
    EXPECT_EQ(drive.Bytes(), expected);
    EXPECT_EQ(drive.Closes(), 1);
    EXPECT_FALSE(drive.Overlapped());
    const RecordingFileWriter::Counts counts = writer->GetCounts();
    EXPECT_EQ(counts.bytesWritten, expected.size());
    EXPECT_GE(counts.mostBytesWaiting, 200u * 1316);
  }
}

// A drive slower than the recording for longer than the buffer holds: the
// Put that finds no room is told once, later ones are refused, and the file
// ends whole at the bytes taken before, all of which reach it.
TEST_F(RecordingFileWriterTest, AFullBufferIsToldOnceAndTheFileEndsWholeBeforeIt) {
  drive_.HoldWrites();
  auto writer = MakeWriter(4000);
  std::string expected;
  const std::string first = Chunk(0, 1000);
  ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
  expected += first;
  ASSERT_TRUE(drive_.AwaitHeld());
  for (int i = 1; i <= 3; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
    expected += chunk;
  }
  const std::string over = Chunk(4, 1);
  EXPECT_EQ(writer->Put(over.data(), over.size()), PutResult::kFull);
  EXPECT_EQ(writer->Put(over.data(), over.size()), PutResult::kRefused);
  drive_.Release();
  // Room again does not reopen the buffer: a gap would break the stream.
  const std::string later = Chunk(5, 10);
  EXPECT_EQ(writer->Put(later.data(), later.size()), PutResult::kRefused);
  writer->Finish();
  EXPECT_EQ(drive_.Bytes(), expected);
  EXPECT_TRUE(Failures().empty());
  EXPECT_EQ(drive_.Closes(), 1);
}

// One piece larger than the whole buffer, put when nothing waits, is no
// sign of a slow drive: it is taken and written.
TEST_F(RecordingFileWriterTest, APieceLargerThanTheBufferAloneIsTaken) {
  auto writer = MakeWriter(4000);
  const std::string large = Chunk(0, 10000);
  ASSERT_EQ(writer->Put(large.data(), large.size()), PutResult::kTaken);
  writer->Finish();
  EXPECT_EQ(drive_.Bytes(), large);
}

struct DriveFailureCase {
  const char* name;
  int error;
  bool inSync;   // the sync fails, else a write
  bool ends;     // the writer gives the file up and says so
};

void PrintTo(const DriveFailureCase& c, std::ostream* os) { *os << c.name; }

class DriveFailureTest : public RecordingFileWriterTest,
                         public ::testing::WithParamInterface<DriveFailureCase> {};

// A write that fails (a drive pulled out, a full disk, any other reason) is
// told once with the drive's own error; nothing more is written or taken,
// and the finish does not wait for what was still queued. A sync that
// fails because the drive is gone is such a failure too; one that fails
// otherwise is not known to keep nothing: writing goes on.
TEST_P(DriveFailureTest, IsToldOnceAndNothingMoreIsWritten) {
  const DriveFailureCase& c = GetParam();
  const std::error_code error(c.error, std::generic_category());
  if (c.inSync) {
    drive_.FailSyncs(error);
    drive_.TakeEachWrite(400ms);
  } else {
    drive_.FailWritesFrom(5000, error);
  }
  drive_.HoldWrites();
  auto writer = MakeWriter(1 << 20);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
    expected += chunk;
  }
  drive_.Release();
  writer->Finish();

  const std::vector<Failure> failures = Failures();
  if (!c.ends) {
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(drive_.Bytes(), expected);
    EXPECT_GE(drive_.Syncs().size(), 2u);
  } else {
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, error);
    EXPECT_EQ(failures[0].step, c.inSync ? Step::kSync : Step::kWrite);
    if (c.inSync) {
      // Nothing after the failed sync.
      ASSERT_EQ(drive_.Syncs().size(), 1u);
      EXPECT_EQ(drive_.Bytes().size(), drive_.Syncs()[0].bytesBefore);
    } else {
      EXPECT_EQ(drive_.Bytes(), expected.substr(0, 4000));
    }
    EXPECT_LT(drive_.Bytes().size(), expected.size());
    const std::string after = Chunk(99, 10);
    EXPECT_EQ(writer->Put(after.data(), after.size()), PutResult::kRefused);
  }
  EXPECT_EQ(drive_.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveFailureTest,
    ::testing::Values(DriveFailureCase{"WritePulledOut", ENOTCONN, false, true},
                      DriveFailureCase{"WriteDiskFull", ENOSPC, false, true},
                      DriveFailureCase{"WriteOtherError", EPERM, false, true},
                      DriveFailureCase{"SyncPulledOut", ENOTCONN, true, true},
                      DriveFailureCase{"SyncOtherError", EINVAL, true, false}),
    [](const ::testing::TestParamInfo<DriveFailureCase>& param) { return param.param.name; });

struct SyncPaceCase {
  const char* name;
  std::chrono::milliseconds write;
  std::chrono::milliseconds sync;
};

void PrintTo(const SyncPaceCase& c, std::ostream* os) { *os << c.name; }

class SyncPaceTest : public RecordingFileWriterTest,
                     public ::testing::WithParamInterface<SyncPaceCase> {};

// Syncs run between writes, never beside one, about once a period on a
// drive that keeps up; a sync that takes longer than the period is followed
// by at least as long of writing before the next, so on a slow drive the
// syncs are spaced out instead of taking all its time.
TEST_P(SyncPaceTest, SyncsComeBetweenWritesSpacedByWhatTheyTook) {
  const SyncPaceCase& c = GetParam();
  drive_.TakeEachWrite(c.write);
  drive_.TakeEachSync(c.sync);
  auto writer = MakeWriter(1 << 20);
  const std::string expected = PutWhileWritesHeld(*writer, 150, 1000);
  drive_.Release();
  writer->Finish();
  EXPECT_EQ(drive_.Bytes(), expected);
  EXPECT_FALSE(drive_.Overlapped());

  const std::vector<SimDrive::SyncCall> syncs = drive_.Syncs();
  ASSERT_GE(syncs.size(), 3u);
  for (std::size_t i = 1; i < syncs.size(); ++i) {
    const auto took = syncs[i - 1].ended - syncs[i - 1].began;
    const auto gap = syncs[i].began - syncs[i - 1].ended;
    EXPECT_GE(gap, std::max<std::chrono::steady_clock::duration>(1000ms, took)) << i;
    // No later than the first write that ends past its time.
    EXPECT_LT(gap, std::max<std::chrono::steady_clock::duration>(1000ms, took) + c.write) << i;
    EXPECT_GT(syncs[i].bytesBefore, syncs[i - 1].bytesBefore) << "no write in between";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SyncPaceTest,
    ::testing::Values(SyncPaceCase{"KeepsUp", 100ms, 0ms},
                      SyncPaceCase{"SlowSyncs", 200ms, 3000ms},
                      SyncPaceCase{"SlowWritesAndSyncs", 700ms, 1500ms}),
    [](const ::testing::TestParamInfo<SyncPaceCase>& param) { return param.param.name; });

// The finish on a drive that keeps up returns without a word; one that still
// has bytes on their way after the given time says so once, with how many,
// and returns only once they are written.
TEST_F(RecordingFileWriterTest, AFinishThatWaitsForTheDriveSaysSoOnce) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow drive" : "drive keeps up");
    SimDrive drive(clock_);
    drive.HoldWrites();
    RecordingFileWriter writer(drive.File(), Settings(1 << 20), nullptr);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
      const std::string chunk = Chunk(i, 1000);
      ASSERT_EQ(writer.Put(chunk.data(), chunk.size()), PutResult::kTaken);
      expected += chunk;
    }
    ASSERT_TRUE(drive.AwaitHeld());
    const std::size_t waitsBefore = clock_.WaitsBegun();
    std::promise<std::size_t> told;
    std::atomic<int> toldTimes{0};
    auto finished = std::async(std::launch::async, [&] {
      writer.Finish(1000ms, [&](std::size_t waiting) {
        if (toldTimes++ == 0) told.set_value(waiting);
      });
    });
    ASSERT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 1, 60000ms));
    if (slow) {
      // The drive still holds its bytes when the time has passed.
      clock_.Advance(1000ms);
      auto waiting = told.get_future();
      ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
      EXPECT_EQ(waiting.get(), expected.size());
    }
    drive.Release();
    finished.get();
    EXPECT_EQ(drive.Bytes(), expected);
    EXPECT_EQ(toldTimes.load(), slow ? 1 : 0);
  }
}

// A drive already found too slow is given a bounded time at the finish:
// what it took by then is the file, whole, and the rest is left out instead
// of holding the save for minutes.
TEST_F(RecordingFileWriterTest, AFinishThatGivesUpLeavesOutWhatStillWaits) {
  drive_.HoldWrites();
  auto writer = MakeWriter(1 << 20);
  const std::string first = Chunk(0, 1000);
  ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
  ASSERT_TRUE(drive_.AwaitHeld());
  for (int i = 1; i <= 5; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
  }
  const std::size_t waitsBefore = clock_.WaitsBegun();
  auto finished = std::async(std::launch::async, [&] {
    writer->Finish(1000ms, [](std::size_t) {}, 15000ms);
  });
  ASSERT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 1, 60000ms));
  clock_.Advance(1000ms);
  ASSERT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 2, 60000ms));
  clock_.Advance(14000ms);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return writer->GetCounts().bytesLeftOut > 0; }, 60s));
  // The write under way ends first; nothing after it is written.
  drive_.Release();
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  finished.get();
  EXPECT_EQ(drive_.Bytes(), first);
  EXPECT_EQ(writer->GetCounts().bytesLeftOut, 5000u);
  EXPECT_EQ(drive_.Closes(), 1);
  EXPECT_TRUE(Failures().empty());
}

// What comes while the drive syncs does not make it look slower than the
// recording: up to the allowance more than the buffer waits meanwhile; a
// sync that outlasts it fills the buffer as a slow drive does.
TEST_F(RecordingFileWriterTest, ASyncUnderWayTakesNoRoomUpToItsAllowance) {
  auto writer = MakeWriter(4000, 3000);
  std::string expected = Chunk(0, 1000);
  ASSERT_NO_FATAL_FAILURE(PutAndHoldTheFirstSync(*writer, expected));
  // The buffer's 4000 bytes, then 3000 more while the sync lasts.
  for (int i = 1; i <= 7; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken) << i;
    expected += chunk;
  }
  const std::string over = Chunk(8, 1000);
  EXPECT_EQ(writer->Put(over.data(), over.size()), PutResult::kFull);
  drive_.Release();
  writer->Finish();
  EXPECT_EQ(drive_.Bytes(), expected);
  EXPECT_TRUE(Failures().empty());
}

enum class DriveAtFinish { kWriteHeld, kSyncHeld, kSlow };

struct BoundedFinishCase {
  const char* name;
  DriveAtFinish drive;
  RecordingFileWriter::Finished finished;
};

void PrintTo(const BoundedFinishCase& c, std::ostream* os) { *os << c.name; }

class BoundedFinishTest : public RecordingFileWriterTest,
                          public ::testing::WithParamInterface<BoundedFinishCase> {
 protected:
  // The finish, begun while the drive holds its call. A slow drive is let go
  // then, and the clock moved on by a second each time one of its writes
  // waits; a held one stays held, and the clock is moved to each time the
  // finish waits for.
  RecordingFileWriter::Finished FinishHeld(RecordingFileWriter& writer, bool slow,
                                           std::atomic<int>* slowTold) {
    const std::size_t waitsBefore = clock_.WaitsBegun();
    const Clock::TimePoint began = clock_.Now();
    auto finished = std::async(std::launch::async, [&] {
      return writer.Finish(1000ms, [slowTold](std::size_t) { ++*slowTold; }, 15000ms, 20000ms);
    });
    EXPECT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 1, 60000ms));
    if (slow) {
      drive_.Release();
      const auto ended = [&] { return finished.wait_for(0ms) == std::future_status::ready; };
      for (std::size_t write = 1;; ++write) {
        const bool waits = testsupport::WaitUntil(
            [&] { return drive_.WritesWaiting() >= write || ended(); }, 60s);
        if (!waits || ended()) break;
        clock_.Advance(1000ms);
        // The finish acts on each of its bounds before the drive goes on: on
        // a busy machine its thread may wake long after the writing one.
        const auto waited = clock_.Now() - began;
        if (waited >= 1000ms) {
          EXPECT_TRUE(testsupport::WaitUntil([&] { return *slowTold > 0 || ended(); }, 60s));
        }
        if (waited >= 15000ms) {
          EXPECT_TRUE(testsupport::WaitUntil(
              [&] { return writer.GetCounts().bytesLeftOut > 0 || ended(); }, 60s));
        }
      }
      return finished.get();
    }
    while (finished.wait_for(10ms) != std::future_status::ready) {
      const std::optional<Clock::TimePoint> next = clock_.NextDeadline();
      if (next && *next > clock_.Now() && *next - clock_.Now() <= 20000ms) {
        clock_.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock_.Now()));
      }
    }
    return finished.get();
  }
};

// A stop never waits on the drive for longer than its bounds: a drive slow
// to drain what waits gets until the give-up, then the rest is left out and
// the file ends whole at what reached it; a drive holding a write or a sync
// (one that stopped answering) is left behind at the last bound, its
// thread told nothing more when the drive answers after all.
TEST_P(BoundedFinishTest, ReturnsWithinItsBoundsWhateverTheDriveDoes) {
  const BoundedFinishCase& c = GetParam();
  const std::string first = Chunk(0, 1000);
  std::string all = first;
  std::unique_ptr<RecordingFileWriter> writer;
  if (c.drive != DriveAtFinish::kSyncHeld) {
    drive_.HoldWrites();
    if (c.drive == DriveAtFinish::kSlow) {
      drive_.WaitOutEachWrite(1000ms);
    } else {
      // Once let go, the held write fails: no one is told any more.
      drive_.FailWritesFrom(1000, std::error_code(EIO, std::generic_category()));
    }
    writer = MakeWriter(1 << 20);
    ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
    ASSERT_TRUE(drive_.AwaitHeld());
  } else {
    writer = MakeWriter(1 << 20);
    ASSERT_NO_FATAL_FAILURE(PutAndHoldTheFirstSync(*writer, first));
  }
  for (int i = 1; i <= 30; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
    all += chunk;
  }
  const Clock::TimePoint began = clock_.Now();
  std::atomic<int> slowTold{0};
  const RecordingFileWriter::Finished finished =
      FinishHeld(*writer, c.drive == DriveAtFinish::kSlow, &slowTold);
  EXPECT_EQ(finished, c.finished);
  EXPECT_LE(clock_.Now() - began, 20000ms + 1000ms);
  EXPECT_EQ(slowTold.load(), 1);
  const RecordingFileWriter::Counts counts = writer->GetCounts();
  EXPECT_GT(counts.bytesLeftOut, 0u);
  if (c.drive == DriveAtFinish::kSlow) {
    // A whole prefix reached the drive, synced and closed; the rest is out.
    EXPECT_EQ(drive_.Bytes(), all.substr(0, drive_.Bytes().size()));
    EXPECT_EQ(counts.bytesWritten + counts.bytesLeftOut, all.size());
    EXPECT_EQ(drive_.Closes(), 1);
  } else {
    finishReturned_ = true;
    EXPECT_EQ(drive_.Closes(), 0) << "the drive answered nothing, yet the file was closed";
    EXPECT_EQ(drive_.FilesGone(), 0) << "the file was let go while its drive held a call";
    writer.reset();
    drive_.Release();
    // The file is let go on the drive's thread once the held call returns,
    // never closed through a drive that was given up on.
    ASSERT_TRUE(drive_.AwaitLetGo());
    AwaitOwnerIdle();
    EXPECT_EQ(drive_.Closes(), 0);
    // Nothing more than the call under way reached the drive.
    EXPECT_LE(drive_.Bytes().size(), first.size());
  }
  EXPECT_TRUE(Failures().empty());
  EXPECT_EQ(failuresAfterFinish_.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, BoundedFinishTest,
    ::testing::Values(
        BoundedFinishCase{"WriteHeld", DriveAtFinish::kWriteHeld,
                          RecordingFileWriter::Finished::kDriveSilent},
        BoundedFinishCase{"SyncHeld", DriveAtFinish::kSyncHeld,
                          RecordingFileWriter::Finished::kDriveSilent},
        BoundedFinishCase{"SlowDrain", DriveAtFinish::kSlow, RecordingFileWriter::Finished::kClosed}),
    [](const ::testing::TestParamInfo<BoundedFinishCase>& param) { return param.param.name; });

// Where the drive's calls are held when its owner's clock passes the bound.
enum class HeldAt { kWrite, kSync };

struct NotAnsweringCase {
  const char* name;
  HeldAt held;
  bool atTheStop;  // else during the recording, no finish begun
};

void PrintTo(const NotAnsweringCase& c, std::ostream* os) { *os << c.name; }

class NotAnsweringTest : public RecordingFileWriterTest,
                         public ::testing::WithParamInterface<NotAnsweringCase> {};

// A drive that takes nothing for the owner's bound does not answer, at the
// stop as during the recording: the failure is told once, as the drive not
// answering, while the writer still runs; nothing more is taken; the finish
// returns at once, the file not closed but let go on the drive's thread
// once the drive answers after all. A held drive is not judged before the
// bound has passed on the owner's clock, however long the stop has waited.
TEST_P(NotAnsweringTest, IsToldOnceAfterTheBoundOfNothingTaken) {
  const NotAnsweringCase& c = GetParam();
  const std::string first = Chunk(0, 1000);
  auto writer = MakeWriter(1 << 20);
  if (c.held == HeldAt::kWrite) {
    drive_.HoldWrites();
    ASSERT_EQ(writer->Put(first.data(), first.size()), PutResult::kTaken);
    ASSERT_TRUE(drive_.AwaitHeld());
  } else {
    ASSERT_NO_FATAL_FAILURE(PutAndHoldTheFirstSync(*writer, first));
  }
  for (int i = 1; i <= 5; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
  }
  std::future<RecordingFileWriter::Finished> finished;
  if (c.atTheStop) {
    const std::size_t waitsBefore = clock_.WaitsBegun();
    finished = std::async(std::launch::async, [&] {
      return writer->Finish(1000ms, [](std::size_t) {}, 15000ms);
    });
    // The stop's own bounds pass: the drive still holds its call, which is
    // no reason to give up on it.
    ASSERT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 1, 60000ms));
    clock_.Advance(1000ms);
    ASSERT_TRUE(clock_.AwaitWaitsBegun(waitsBefore + 2, 60000ms));
    clock_.Advance(60000ms);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer->GetCounts().bytesLeftOut > 0; }, 60s));
    EXPECT_EQ(finished.wait_for(0ms), std::future_status::timeout);
  }
  driveClock_.Advance(19000ms);
  EXPECT_FALSE(testsupport::WaitUntil([&] { return !Failures().empty(); }, 200ms));
  driveClock_.Advance(1000ms);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Failures().empty(); }, 60s));
  const std::vector<Failure> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(IsDriveNotAnswering(failures[0].error)) << failures[0].error.message();
  EXPECT_EQ(failures[0].step, c.held == HeldAt::kWrite ? Step::kWrite : Step::kSync);
  const std::string later = Chunk(9, 10);
  EXPECT_EQ(writer->Put(later.data(), later.size()), PutResult::kRefused);
  if (!c.atTheStop) {
    finished = std::async(std::launch::async, [&] { return writer->Finish(1000ms, {}, 15000ms); });
  }
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.get(), RecordingFileWriter::Finished::kDriveSilent);
  finishReturned_ = true;
  EXPECT_EQ(drive_.Closes(), 0);
  EXPECT_EQ(drive_.FilesGone(), 0);
  drive_.Release();
  ASSERT_TRUE(drive_.AwaitLetGo());
  AwaitOwnerIdle();
  EXPECT_EQ(Failures().size(), 1u);
  EXPECT_EQ(failuresAfterFinish_.load(), 0);
  EXPECT_EQ(drive_.Closes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, NotAnsweringTest,
    ::testing::Values(NotAnsweringCase{"WriteHeldAtTheStop", HeldAt::kWrite, true},
                      NotAnsweringCase{"SyncHeldAtTheStop", HeldAt::kSync, true},
                      NotAnsweringCase{"WriteHeldWhileRecording", HeldAt::kWrite, false},
                      NotAnsweringCase{"SyncHeldWhileRecording", HeldAt::kSync, false}),
    [](const ::testing::TestParamInfo<NotAnsweringCase>& param) { return param.param.name; });

// A drive that keeps taking bytes, a second for each write, is slow, not
// silent: a finish that waits on it for over a minute gets every byte,
// synced and closed, and nothing is told.
TEST_F(RecordingFileWriterTest, ASlowDriveThatTakesBytesIsWaitedForNotJudgedSilent) {
  drive_.AlsoMove(&driveClock_);
  drive_.TakeEachWrite(1000ms);
  drive_.HoldWrites();
  auto writer = MakeWriter(1 << 20);
  std::string expected;
  for (int i = 0; i < 80; ++i) {
    const std::string chunk = Chunk(i, 1000);
    ASSERT_EQ(writer->Put(chunk.data(), chunk.size()), PutResult::kTaken);
    expected += chunk;
  }
  const Clock::TimePoint began = clock_.Now();
  drive_.Release();
  EXPECT_EQ(writer->Finish(), RecordingFileWriter::Finished::kClosed);
  EXPECT_GE(clock_.Now() - began, 60s);
  EXPECT_EQ(drive_.Bytes(), expected);
  EXPECT_EQ(drive_.Closes(), 1);
  EXPECT_TRUE(Failures().empty());
}

// On a drive whose syncs take the time of the bytes they hand it (120 KB a
// second, writes into its cache fast), what waits unsynced is kept to about
// three seconds of its measured pace: after the first sync, which finds no
// pace yet, no sync hands it more (the writes wait for it), and so none (the
// close's included) takes much over three seconds.
TEST_F(RecordingFileWriterTest, SyncsKeepTheUnsyncedBytesToSecondsOfTheDrivesPace) {
  constexpr std::size_t kRate = 120 * 1000;
  constexpr std::size_t kChunk = 10 * 1000;
  drive_.TakeEachWrite(10ms);
  drive_.SyncAtBytesPerSecond(kRate);
  auto writer = MakeWriter(8 << 20);
  const std::string expected = PutWhileWritesHeld(*writer, 300, kChunk);
  drive_.Release();
  EXPECT_EQ(FinishMovingIdleWaits(*writer), RecordingFileWriter::Finished::kClosed);
  EXPECT_EQ(drive_.Bytes(), expected);
  EXPECT_TRUE(Failures().empty());
  const std::vector<SimDrive::SyncCall> syncs = drive_.Syncs();
  ASSERT_GE(syncs.size(), 4u);
  for (std::size_t i = 1; i < syncs.size(); ++i) {
    const std::size_t handed = syncs[i].bytesBefore - syncs[i - 1].bytesBefore;
    // Three seconds of a pace measured over writes and syncs, a write more.
    EXPECT_LE(handed, 3 * kRate + kChunk) << i;
    EXPECT_LE(syncs[i].ended - syncs[i].began, 3500ms) << i;
  }
  // What the close hands the drive (it syncs first) is no more.
  EXPECT_LE(expected.size() - syncs.back().bytesBefore, 3 * kRate + kChunk);
}

// On a stick whose syncs take three seconds whatever they hand it (it writes
// back what it holds) and whose writes are fast, the writes that wait for a
// sync at the bound wait for that sync alone: the drive never stands idle
// while bytes wait for it, so it takes a recording as fast as it can sync
// it. (Spaced syncs left it idle three seconds of every six, and a
// recording with a small buffer filled it.)
TEST_F(RecordingFileWriterTest, WritesWaitingForASyncLeaveTheDriveNoIdleTime) {
  constexpr std::size_t kChunk = 100 * 1000;
  constexpr auto kWrite = 10ms;
  drive_.TakeEachWrite(kWrite);
  drive_.TakeEachSync(3000ms);
  auto writer = MakeWriter(64 << 20);
  const std::string expected = PutWhileWritesHeld(*writer, 200, kChunk);
  drive_.Release();
  EXPECT_EQ(FinishMovingIdleWaits(*writer), RecordingFileWriter::Finished::kClosed);
  EXPECT_EQ(drive_.Bytes(), expected);
  const std::vector<SimDrive::SyncCall> syncs = drive_.Syncs();
  ASSERT_GE(syncs.size(), 3u);
  for (std::size_t i = 1; i < syncs.size(); ++i) {
    const std::size_t writes = (syncs[i].bytesBefore - syncs[i - 1].bytesBefore) / kChunk;
    EXPECT_LE(syncs[i].began - syncs[i - 1].ended, writes * kWrite) << i;
  }
}

}  // namespace
