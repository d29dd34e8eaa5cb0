#include "recording/RecordingFileWriter.h"

#include <algorithm>
#include <utility>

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
  bool Close(std::error_code* error) override { return _file.Close(error); }

 private:
  platform::fs::OutputFile _file;
  std::shared_ptr<const platform::fs::FilePlace> _place;
};

std::int64_t Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

std::unique_ptr<DriveFile> MakeDriveFile(platform::fs::OutputFile file,
                                         std::shared_ptr<const platform::fs::FilePlace> place) {
  return std::make_unique<FileOnDrive>(std::move(file), std::move(place));
}

RecordingFileWriter::RecordingFileWriter(std::unique_ptr<DriveFile> file,
                                         RecordingFileWriterSettings settings,
                                         FailureHandler onFailure)
    : _file(std::move(file)),
      _settings(settings),
      _clock(*settings.clock),
      _onFailure(std::move(onFailure)),
      _lastSyncEnd(_clock.Now()) {
  _thread = std::thread(&RecordingFileWriter::Drain, this);
}

RecordingFileWriter::~RecordingFileWriter() {
  if (_thread.joinable()) Finish();
}

RecordingFileWriter::PutResult RecordingFileWriter::Put(const void* data, std::size_t size) {
  if (size == 0) return PutResult::kTaken;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> chunk(bytes, bytes + size);
  std::size_t waiting = 0;
  bool nowBehind = false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_failed || _full || _finishing) return PutResult::kRefused;
    // One piece larger than the buffer says nothing of the drive's pace.
    if (_waiting > 0 && _waiting + size > _settings.bufferBytes) {
      _full = true;
      TLOG(2) << "the recording's file buffer is full, the drive is slower than the recording "
                 "| bytes waiting for it:"
              << _waiting;
      return PutResult::kFull;
    }
    _waiting += size;
    _counts.mostBytesWaiting = std::max<std::uint64_t>(_counts.mostBytesWaiting, _waiting);
    _chunks.push_back(std::move(chunk));
    if (!_behind && _settings.behindBytes > 0 && _waiting >= _settings.behindBytes) {
      _behind = true;
      nowBehind = true;
      waiting = _waiting;
    }
  }
  _wake.notify_one();
  if (nowBehind) {
    TLOG(2) << "the drive is behind the recording | bytes waiting for it:" << waiting;
  }
  return PutResult::kTaken;
}

void RecordingFileWriter::Finish(std::chrono::milliseconds slowAfter,
                                 const std::function<void(std::size_t waiting)>& slow,
                                 std::optional<std::chrono::milliseconds> giveUpAfter) {
  std::unique_lock<std::mutex> lock(_mutex);
  const TimePoint began = _clock.Now();
  _finishing = true;
  _wake.notify_one();
  if (slow && !_closed) {
    const bool closed =
        _clock.WaitUntil(lock, _done, began + slowAfter, [this] { return _closed; });
    if (!closed) {
      const std::size_t waiting = _waiting;
      lock.unlock();
      slow(waiting);
      lock.lock();
    }
  }
  if (giveUpAfter && !_closed &&
      !_clock.WaitUntil(lock, _done, began + *giveUpAfter, [this] { return _closed; })) {
    const std::size_t dropped = LeaveOutWaiting();
    _wake.notify_one();
    TLOG(2) << "the drive is too slow for what still waits, it is left out | bytes:" << dropped;
  }
  _done.wait(lock, [this] { return _closed; });
  lock.unlock();
  if (_thread.joinable()) _thread.join();
}

void RecordingFileWriter::Drop() {
  std::lock_guard<std::mutex> lock(_mutex);
  LeaveOutWaiting();
}

std::size_t RecordingFileWriter::LeaveOutWaiting() {
  std::size_t leftOut = 0;
  for (const auto& chunk : _chunks) leftOut += chunk.size();
  _waiting -= leftOut;
  _counts.bytesLeftOut += leftOut;
  _chunks.clear();
  return leftOut;
}

RecordingFileWriter::Counts RecordingFileWriter::GetCounts() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _counts;
}

std::optional<RecordingFileWriter::TimePoint> RecordingFileWriter::SyncDue() const {
  if (!_unsynced || _failed || _settings.syncPeriod.count() <= 0) return std::nullopt;
  // A sync that took long is followed by at least as long of writing only:
  // on a slow drive the syncs are spaced out and never take all its time.
  return _lastSyncEnd + std::max<std::chrono::steady_clock::duration>(_settings.syncPeriod,
                                                                       _lastSyncTook);
}

void RecordingFileWriter::Fail(std::unique_lock<std::mutex>& lock, const std::error_code& error,
                               Step step) {
  _failed = true;
  _chunks.clear();
  _waiting = 0;
  lock.unlock();
  if (_onFailure) _onFailure(error, step);
  lock.lock();
}

bool RecordingFileWriter::SyncNow(std::unique_lock<std::mutex>& lock) {
  _unsynced = false;
  lock.unlock();
  const TimePoint began = _clock.Now();
  std::error_code error;
  const std::optional<std::uint64_t> length = _file->Sync(&error);
  const TimePoint ended = _clock.Now();
  lock.lock();
  _lastSyncEnd = ended;
  _lastSyncTook = ended - began;
  ++_counts.syncs;
  if (!length) {
    if (platform::fs::IsDriveGone(error)) {
      Fail(lock, error, Step::kSync);
      return false;
    }
    // Not known to keep nothing: the recording goes on.
    if (!_syncFailing) {
      TLOG(2) << "the recording's file cannot be synced to its drive | error:" << error.message();
    }
    _syncFailing = true;
    return true;
  }
  if (_syncFailing) TLOG(1) << "the recording's file is synced to its drive again";
  _syncFailing = false;
  if (*length > 0 && !_firstBytesSynced) {
    _firstBytesSynced = true;
    TLOG(1) << "the recording's first bytes are on its drive: " << *length;
  }
  if (_lastSyncTook > _settings.syncPeriod) {
    TLOG(0) << "a sync of the recording's file took ms:" << Milliseconds(_lastSyncTook);
  }
  return true;
}

void RecordingFileWriter::Drain() {
  platform::thread::SetCurrentThreadName("TsFileWrite");
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    const std::optional<TimePoint> due = SyncDue();
    // Without a sync due the wait ends only on bytes or the finish.
    const TimePoint deadline = due ? *due : _clock.Now() + std::chrono::hours(1);
    _clock.WaitUntil(lock, _wake, deadline, [this] { return !_chunks.empty() || _finishing; });
    if (!_chunks.empty()) {
      std::vector<unsigned char> chunk = std::move(_chunks.front());
      _chunks.pop_front();
      lock.unlock();
      const TimePoint began = _clock.Now();
      std::error_code error;
      const bool written = _file->Write(chunk.data(), chunk.size(), &error);
      const auto took = _clock.Now() - began;
      lock.lock();
      if (!written) {
        Fail(lock, error, Step::kWrite);
        continue;
      }
      _waiting -= chunk.size();
      _counts.bytesWritten += chunk.size();
      _counts.longestWriteMs = std::max(_counts.longestWriteMs, Milliseconds(took));
      _unsynced = true;
      if (_behind && _waiting == 0) {
        _behind = false;
        TLOG(1) << "the drive caught up with the recording | most bytes waiting:"
                << _counts.mostBytesWaiting << " | longest write ms:" << _counts.longestWriteMs;
      }
    }
    const std::optional<TimePoint> syncDue = SyncDue();
    if (syncDue && _clock.Now() >= *syncDue) SyncNow(lock);
    if (_finishing && _chunks.empty()) break;
  }
  const bool failed = _failed;
  lock.unlock();
  std::error_code error;
  if (!_file->Close(&error) && !failed) {
    lock.lock();
    Fail(lock, error, Step::kClose);
    lock.unlock();
  }
  lock.lock();
  _closed = true;
  lock.unlock();
  _done.notify_all();
}
