#include "recording/RecordingFileWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hub/RecordingsDrive.h"
#include "platform/fs/file_place.h"
#include "platform/fs/output_file.h"
#include "platform/log/logging.h"
#include "platform/thread/thread_name.h"

namespace {

class FileOnDrive final : public DriveFile {
 public:
  FileOnDrive(platform::fs::OutputFile file, std::shared_ptr<const platform::fs::FilePlace> place)
      : _file(std::move(file)), _place(std::move(place)) {}

  bool Write(const void* data, std::size_t size, std::error_code* error) override {
    return _file.Write(data, size, error);
  }
  std::optional<std::uint64_t> Sync(std::error_code* error) override {
    if (!_place) {
      if (error != nullptr) *error = std::make_error_code(std::errc::bad_file_descriptor);
      return std::nullopt;
    }
    return _place->Sync(error);
  }
  // The file's last bytes are the drive's before it is told closed: a sync
  // that fails then leaves them not known to be kept, unless the file
  // cannot be synced at all and so has nothing to promise.
  bool Close(std::error_code* error) override {
    std::error_code syncError;
    const bool synced = !_place || _place->Sync(&syncError) ||
                        platform::fs::IsSyncUnsupported(syncError);
    if (!synced) {
      TLOG(3) << "the recording's file cannot be synced to its drive at its close | error:"
              << syncError.message();
    }
    const bool closed = _file.Close(error);
    if (!synced && error != nullptr) *error = syncError;
    return synced && closed;
  }

 private:
  platform::fs::OutputFile _file;
  std::shared_ptr<const platform::fs::FilePlace> _place;
};

std::int64_t Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

class DriveAnswerCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "recordings drive"; }
  std::string message(int) const override { return "the drive does not answer"; }
};

const std::error_category& DriveAnswers() {
  static const DriveAnswerCategory category;
  return category;
}

// The last syncs whose pace is the drive's.
constexpr std::size_t kPacedSyncs = 4;

}  // namespace

std::unique_ptr<DriveFile> MakeDriveFile(platform::fs::OutputFile file,
                                         std::shared_ptr<const platform::fs::FilePlace> place) {
  return std::make_unique<FileOnDrive>(std::move(file), std::move(place));
}

std::error_code DriveNotAnsweringError() { return {1, DriveAnswers()}; }

bool IsDriveNotAnswering(const std::error_code& error) {
  return error.category() == DriveAnswers();
}

// What a call made by the drive's owner came to.
struct RecordingFileWriter::DriveAnswer {
  enum class Kind { kDone, kNotAnswering, kGivenUp };
  Kind kind = Kind::kGivenUp;
  bool ok = false;
  std::optional<std::uint64_t> length;  // a sync's
  std::error_code error;
};

struct RecordingFileWriter::State {
  State(std::unique_ptr<DriveFile> driveFile, const RecordingFileWriterSettings& writerSettings,
        FailureHandler failureHandler)
      : file(std::move(driveFile)),
        settings(writerSettings),
        clock(*writerSettings.clock),
        owner(writerSettings.drive ? *writerSettings.drive : RecordingsDrive::Instance()),
        onFailure(std::move(failureHandler)),
        lastSyncEnd(clock.Now()) {}

  // With the lock held: the moment a sync is due; none without unsynced bytes.
  std::optional<TimePoint> SyncDue() const;
  // With the lock held: this many unsynced bytes make a sync due, and no
  // more is written before it.
  std::size_t UnsyncedBound() const;
  // With the lock held: the unsynced bytes reached their bound; the writes
  // wait for the sync.
  bool WritesWaitForSync() const {
    return Syncs() && unsyncedBytes >= UnsyncedBound();
  }
  bool Syncs() const { return settings.syncPeriod.count() > 0; }
  // Called with the lock held, which it lets go during the sync; false once
  // the file failed or the writing stopped.
  bool SyncNow(std::unique_lock<std::mutex>& lock);
  void Fail(std::unique_lock<std::mutex>& lock, const std::error_code& error, Step step);
  // With the lock held: the queued bytes are never written; their count.
  std::size_t LeaveOutWaiting();
  // With the lock held: what came during syncs counts against the buffer
  // again as the drive takes as many bytes.
  void TakeFromSyncCredit(std::size_t written) { syncCredit -= std::min(syncCredit, written); }
  // Without the lock: `call` made by the drive's owner on the drive's
  // thread, waited for while the drive shows progress and the finish has
  // not given up.
  DriveAnswer OnDrive(const char* what, std::function<DriveAnswer(DriveFile&)> call);
  // With the lock held: true when the call came to no answer, and the
  // writing stops; a drive that does not answer is told once.
  bool Unanswered(std::unique_lock<std::mutex>& lock, const DriveAnswer& answer, Step step);
  bool Stopped() const { return abandoned || notAnswering || givenUp; }

  // Shared with the calls the owner makes: one left on a drive that does
  // not answer keeps it until the drive answers.
  std::shared_ptr<DriveFile> file;
  const RecordingFileWriterSettings settings;
  platform::clock::Clock& clock;
  RecordingsDrive& owner;
  FailureHandler onFailure;

  mutable std::mutex mutex;
  std::condition_variable wake;  // the writing thread: bytes, the finish
  std::condition_variable done;  // the finish: the file is closed
  std::deque<std::vector<unsigned char>> chunks;
  std::size_t waiting = 0;   // taken, not yet written: the queue and the write under way
  std::size_t syncCredit = 0;  // taken during syncs, not yet matched by writes
  std::size_t unsyncedBytes = 0;  // written since the last sync
  std::chrono::steady_clock::duration writingSinceSync{};
  struct PacedSync {
    std::size_t bytes;
    std::chrono::steady_clock::duration took;  // its writes and itself
  };
  std::deque<PacedSync> pacedSyncs;
  bool syncing = false;
  bool full = false;
  bool failed = false;
  bool finishing = false;
  bool closed = false;
  bool abandoned = false;     // the finish stopped waiting: nothing more is told
  std::atomic<bool> giveUpCalls{false};
  bool notAnswering = false;  // the drive took nothing for the owner's bound
  bool givenUp = false;       // the owner gave up every call: the program ends
  bool behind = false;        // logged as behind the recording
  bool syncFailing = false;   // the last sync failed (logged once)
  bool firstBytesSynced = false;
  TimePoint lastSyncEnd;
  std::chrono::steady_clock::duration lastSyncTook{};
  Counts counts;
};

RecordingFileWriter::DriveAnswer RecordingFileWriter::State::OnDrive(
    const char* what, std::function<DriveAnswer(DriveFile&)> call) {
  auto answer = owner.Call<DriveAnswer>(
      settings.path, what, [onDrive = file, call = std::move(call)] { return call(*onDrive); },
      [this] { return giveUpCalls.load(); });
  DriveAnswer unanswered;
  switch (answer.outcome) {
    case RecordingsDrive::Outcome::kAnswered:
      return *answer.value;
    case RecordingsDrive::Outcome::kSilent:
      unanswered.kind = DriveAnswer::Kind::kNotAnswering;
      unanswered.error = DriveNotAnsweringError();
      break;
    case RecordingsDrive::Outcome::kGivenUp:
      break;
  }
  return unanswered;
}

bool RecordingFileWriter::State::Unanswered(std::unique_lock<std::mutex>& lock,
                                            const DriveAnswer& answer, Step step) {
  if (abandoned) return true;
  switch (answer.kind) {
    case DriveAnswer::Kind::kDone:
      return false;
    case DriveAnswer::Kind::kGivenUp:
      givenUp = true;
      LeaveOutWaiting();
      return true;
    case DriveAnswer::Kind::kNotAnswering:
      break;
  }
  notAnswering = true;
  const std::size_t leftOut = LeaveOutWaiting();
  TLOG(3) << "the drive of the recording's file does not answer, its writing is left behind "
             "| bytes left out:"
          << leftOut << " | bytes in the call it does not answer:" << waiting;
  if (!failed) Fail(lock, answer.error, step);
  return true;
}

RecordingFileWriter::RecordingFileWriter(std::unique_ptr<DriveFile> file,
                                         RecordingFileWriterSettings settings,
                                         FailureHandler onFailure)
    : _state(std::make_shared<State>(std::move(file), settings, std::move(onFailure))) {
  _thread = std::thread(&RecordingFileWriter::Drain, _state);
}

RecordingFileWriter::~RecordingFileWriter() {
  if (_thread.joinable()) Finish();
}

RecordingFileWriter::PutResult RecordingFileWriter::Put(const void* data, std::size_t size) {
  if (size == 0) return PutResult::kTaken;
  State& state = *_state;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> chunk(bytes, bytes + size);
  std::size_t waiting = 0;
  bool nowBehind = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.failed || state.full || state.finishing || state.Stopped()) {
      return PutResult::kRefused;
    }
    // Writes that wait for a sync are part of its time.
    const std::size_t credit =
        state.syncing || state.WritesWaitForSync() ? std::min(state.syncCredit + size, state.settings.syncAllowanceBytes)
                      : state.syncCredit;
    // One piece larger than the buffer says nothing of the drive's pace.
    if (state.waiting > 0 && state.waiting + size > state.settings.bufferBytes + credit) {
      state.full = true;
      TLOG(2) << "the recording's file buffer is full, the drive is slower than the recording "
                 "| bytes waiting for it:"
              << state.waiting;
      return PutResult::kFull;
    }
    state.syncCredit = credit;
    state.waiting += size;
    state.counts.mostBytesWaiting =
        std::max<std::uint64_t>(state.counts.mostBytesWaiting, state.waiting);
    state.chunks.push_back(std::move(chunk));
    if (!state.behind && state.settings.behindBytes > 0 &&
        state.waiting >= state.settings.behindBytes) {
      state.behind = true;
      nowBehind = true;
      waiting = state.waiting;
    }
  }
  state.wake.notify_one();
  if (nowBehind) {
    TLOG(2) << "the drive is behind the recording | bytes waiting for it:" << waiting;
  }
  return PutResult::kTaken;
}

RecordingFileWriter::Finished RecordingFileWriter::Finish(
    std::chrono::milliseconds slowAfter, const std::function<void(std::size_t waiting)>& slow,
    std::optional<std::chrono::milliseconds> giveUpAfter,
    std::optional<std::chrono::milliseconds> abandonAfter) {
  State& state = *_state;
  std::unique_lock<std::mutex> lock(state.mutex);
  const TimePoint began = state.clock.Now();
  const auto closed = [&state] { return state.closed; };
  state.finishing = true;
  state.wake.notify_one();
  if (slow && !state.closed &&
      !state.clock.WaitUntil(lock, state.done, began + slowAfter, closed)) {
    const std::size_t waiting = state.waiting;
    lock.unlock();
    slow(waiting);
    lock.lock();
  }
  if (giveUpAfter && !state.closed &&
      !state.clock.WaitUntil(lock, state.done, began + *giveUpAfter, closed)) {
    const std::size_t dropped = state.LeaveOutWaiting();
    state.wake.notify_one();
    TLOG(2) << "the drive is too slow for what still waits, it is left out | bytes:" << dropped;
  }
  if (abandonAfter && !state.closed &&
      !state.clock.WaitUntil(lock, state.done, began + *abandonAfter, closed)) {
    state.abandoned = true;
    state.giveUpCalls = true;
    const std::size_t dropped = state.LeaveOutWaiting();
    TLOG(2) << "the drive still has not taken the recording, its writing is left behind "
               "| bytes left out:"
            << dropped << " | bytes in the call under way:" << state.waiting;
    state.wake.notify_one();
    lock.unlock();
    // The writing thread waits for the owner's answer, never inside the
    // drive: told to give up, it ends at once.
    state.owner.AskGiveUpsNow(state.settings.path);
    lock.lock();
  }
  state.done.wait(lock, closed);
  const bool answered = !state.notAnswering && !state.abandoned && !state.givenUp;
  lock.unlock();
  if (_thread.joinable()) _thread.join();
  return answered ? Finished::kClosed : Finished::kDriveSilent;
}

void RecordingFileWriter::Drop() {
  std::lock_guard<std::mutex> lock(_state->mutex);
  _state->LeaveOutWaiting();
}

std::size_t RecordingFileWriter::State::LeaveOutWaiting() {
  std::size_t leftOut = 0;
  for (const auto& chunk : chunks) leftOut += chunk.size();
  waiting -= leftOut;
  counts.bytesLeftOut += leftOut;
  chunks.clear();
  syncCredit = 0;
  return leftOut;
}

RecordingFileWriter::Counts RecordingFileWriter::GetCounts() const {
  std::lock_guard<std::mutex> lock(_state->mutex);
  return _state->counts;
}

std::size_t RecordingFileWriter::State::UnsyncedBound() const {
  // The best of the last syncs: a drive whose syncs take a fixed time shows
  // a pace that grows with what it is handed, and must be let grow at once.
  double bytesPerSecond = 0;
  for (const PacedSync& sync : pacedSyncs) {
    const double seconds = std::chrono::duration<double>(sync.took).count();
    if (seconds > 0) {
      bytesPerSecond = std::max(bytesPerSecond, static_cast<double>(sync.bytes) / seconds);
    }
  }
  if (bytesPerSecond <= 0) bytesPerSecond = static_cast<double>(settings.firstDriveBytesPerSecond);
  const double bound = bytesPerSecond * static_cast<double>(settings.unsyncedDriveSeconds.count());
  return std::max(settings.unsyncedFloorBytes,
                  static_cast<std::size_t>(std::min(bound, 1e15)));
}

std::optional<RecordingFileWriter::TimePoint> RecordingFileWriter::State::SyncDue() const {
  if (unsyncedBytes == 0 || failed || !Syncs()) return std::nullopt;
  // A sync is never made sooner than the last one took after it: syncing
  // stays at most half the drive's time, whatever the syncs cost. A sync
  // that takes long on a drive that takes bytes fast (a stick writing back
  // what it holds) is no sign of its pace, and syncing it more often only
  // holds the writes while the recording piles up.
  // What the drive holds unsynced stays a few seconds of its pace (the
  // writes wait at that bound), so that no sync of a working drive takes
  // long. Such a sync comes at once: with the writes waiting, a spacing
  // would only leave the drive idle while the recording piles up (a stick
  // whose syncs take seconds whatever they hand it then took half of what
  // it can).
  if (unsyncedBytes >= UnsyncedBound()) return lastSyncEnd;
  // Otherwise a sync that took long is followed by at least as long of
  // writing, and one that did not by the period.
  return lastSyncEnd +
         std::max<std::chrono::steady_clock::duration>(settings.syncPeriod, lastSyncTook);
}

void RecordingFileWriter::State::Fail(std::unique_lock<std::mutex>& lock,
                                      const std::error_code& error, Step step) {
  failed = true;
  chunks.clear();
  waiting = 0;
  syncCredit = 0;
  if (abandoned) return;
  // On the writing thread, which the finish joins: never after it returned.
  lock.unlock();
  if (onFailure) onFailure(error, step);
  lock.lock();
}

bool RecordingFileWriter::State::SyncNow(std::unique_lock<std::mutex>& lock) {
  const std::size_t bytes = unsyncedBytes;
  const auto writing = writingSinceSync;
  unsyncedBytes = 0;
  writingSinceSync = {};
  syncing = true;
  lock.unlock();
  const TimePoint began = clock.Now();
  const DriveAnswer answer = OnDrive("sync the recording's file", [](DriveFile& onDrive) {
    DriveAnswer synced;
    synced.kind = DriveAnswer::Kind::kDone;
    synced.length = onDrive.Sync(&synced.error);
    return synced;
  });
  const TimePoint ended = clock.Now();
  lock.lock();
  syncing = false;
  lastSyncEnd = ended;
  lastSyncTook = ended - began;
  ++counts.syncs;
  if (Unanswered(lock, answer, Step::kSync)) return false;
  const std::optional<std::uint64_t>& length = answer.length;
  if (!length) {
    if (platform::fs::IsDriveGone(answer.error)) {
      Fail(lock, answer.error, Step::kSync);
      return false;
    }
    // Not known to keep nothing: the recording goes on.
    if (!syncFailing) {
      TLOG(2) << "the recording's file cannot be synced to its drive | error:"
              << answer.error.message();
    }
    syncFailing = true;
    return true;
  }
  // A small sync tells a drive's latency rather than its pace: a stick
  // that takes 1.5 s for any sync would pass for one that takes a few
  // kilobytes a second.
  if (bytes >= settings.unsyncedFloorBytes) {
    pacedSyncs.push_back({bytes, writing + lastSyncTook});
    if (pacedSyncs.size() > kPacedSyncs) pacedSyncs.pop_front();
  }
  if (syncFailing) TLOG(1) << "the recording's file is synced to its drive again";
  syncFailing = false;
  if (*length > 0 && !firstBytesSynced) {
    firstBytesSynced = true;
    TLOG(1) << "the recording's first bytes are on its drive: " << *length;
  }
  if (lastSyncTook > settings.syncPeriod) {
    TLOG(0) << "a sync of the recording's file took ms:" << Milliseconds(lastSyncTook)
            << " | bytes:" << bytes;
  }
  return true;
}

void RecordingFileWriter::Drain(const std::shared_ptr<State>& shared) {
  platform::thread::SetCurrentThreadName("TsFileWrite");
  State& state = *shared;
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    const std::optional<TimePoint> due = state.SyncDue();
    // Without a sync due the wait ends only on bytes or the finish.
    const TimePoint deadline = due ? *due : state.clock.Now() + std::chrono::hours(1);
    const auto writable = [&state] {
      return !state.chunks.empty() && !state.WritesWaitForSync();
    };
    state.clock.WaitUntil(lock, state.wake, deadline, [&state, &writable] {
      return writable() || (state.finishing && state.chunks.empty()) || state.Stopped();
    });
    if (state.Stopped()) break;
    if (writable()) {
      auto chunk = std::make_shared<std::vector<unsigned char>>(std::move(state.chunks.front()));
      state.chunks.pop_front();
      lock.unlock();
      const TimePoint began = state.clock.Now();
      const DriveAnswer answer =
          state.OnDrive("write the recording's file", [chunk](DriveFile& file) {
            DriveAnswer written;
            written.kind = DriveAnswer::Kind::kDone;
            written.ok = file.Write(chunk->data(), chunk->size(), &written.error);
            return written;
          });
      const auto took = state.clock.Now() - began;
      lock.lock();
      if (state.Unanswered(lock, answer, Step::kWrite)) break;
      if (!answer.ok) {
        state.Fail(lock, answer.error, Step::kWrite);
        continue;
      }
      state.waiting -= chunk->size();
      state.TakeFromSyncCredit(chunk->size());
      state.counts.bytesWritten += chunk->size();
      state.counts.longestWriteMs = std::max(state.counts.longestWriteMs, Milliseconds(took));
      state.unsyncedBytes += chunk->size();
      state.writingSinceSync += took;
      if (state.behind && state.waiting == 0) {
        state.behind = false;
        TLOG(1) << "the drive caught up with the recording | most bytes waiting:"
                << state.counts.mostBytesWaiting
                << " | longest write ms:" << state.counts.longestWriteMs;
      }
    }
    const std::optional<TimePoint> syncDue = state.SyncDue();
    if (syncDue && state.clock.Now() >= *syncDue) state.SyncNow(lock);
    if (state.Stopped()) break;
    if (state.finishing && state.chunks.empty()) break;
  }
  if (!state.Stopped()) {
    const bool failed = state.failed;
    lock.unlock();
    const DriveAnswer answer = state.OnDrive("close the recording's file", [](DriveFile& file) {
      DriveAnswer closed;
      closed.kind = DriveAnswer::Kind::kDone;
      closed.ok = file.Close(&closed.error);
      return closed;
    });
    lock.lock();
    if (!state.Unanswered(lock, answer, Step::kClose) && !answer.ok && !failed) {
      state.Fail(lock, answer.error, Step::kClose);
    }
  }
  std::shared_ptr<DriveFile> file = std::move(state.file);
  const bool letGoOnTheDrive = state.Stopped();
  lock.unlock();
  // A file whose close was not made: closing it may wait for the drive.
  if (letGoOnTheDrive) state.owner.LetGoOnTheDrive(state.settings.path, std::move(file));
  file.reset();
  lock.lock();
  state.closed = true;
  lock.unlock();
  state.done.notify_all();
}
