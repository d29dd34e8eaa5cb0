// The recording's file behind a buffer of its own. The muxer hands its bytes
// over and never waits for the drive; one thread alone writes them to the
// file, hands what it wrote to the drive now and then (a sync), and meets the
// drive's errors. A drive that pauses for seconds (a USB disk spinning up, a
// stick busy with itself) or is slow at moments only fills the buffer for a
// while; one that stays slower than the recording fills it, and the muxer
// hears so from Put.
//
//   RecordingFileWriter writer(std::move(file), settings, onFailure);
//   writer.Put(bytes, size);          // the muxer's thread, never blocks
//   ...
//   writer.Finish(1s, showSaving);    // every byte taken is on the drive
//
// The file's writes, syncs and close are made by the drive's owner
// (RecordingsDrive) on the drive's own thread: the writing thread only waits
// for them while the drive shows progress, so a drive that takes bytes
// slowly is slow, and one that has taken nothing for the owner's bound does
// not answer, at any moment. What the drive holds unsynced is kept to a few
// seconds of its measured pace, so a sync (the close's too) is short on a
// drive that works.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/clock/clock.h"

class RecordingsDrive;

namespace platform::fs {
class FilePlace;
class OutputFile;
}  // namespace platform::fs

// The file as the writing thread sees it; tests put a drive of their own
// (one that blocks, is slow or fails) in its place.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  // Every byte or a failure.
  virtual bool Write(const void* data, std::size_t size, std::error_code* error) = 0;
  // Hands what was written so far to the drive; the file's length then.
  virtual std::optional<std::uint64_t> Sync(std::error_code* error) = 0;
  // Hands what was written to the drive as Sync does, then closes; false
  // when either failed.
  virtual bool Close(std::error_code* error) = 0;
};

// The recording's open file; without a place it is never synced.
std::unique_ptr<DriveFile> MakeDriveFile(platform::fs::OutputFile file,
                                         std::shared_ptr<const platform::fs::FilePlace> place);

// The failure told when the file's drive did not answer: it showed no
// progress for the owner's bound while a write, sync or close waited.
std::error_code DriveNotAnsweringError();
bool IsDriveNotAnswering(const std::error_code& error);

struct RecordingFileWriterSettings {
  // The most bytes that wait for the drive at a time (but for one piece
  // put alone that is larger).
  std::size_t bufferBytes = 0;
  // How often what was written is handed to the drive; zero: never.
  std::chrono::milliseconds syncPeriod{1000};
  // This many bytes waiting means the drive is behind the recording; it is
  // logged once while it lasts.
  std::size_t behindBytes = 0;
  // Bytes that may come beyond the buffer while a sync is under way (or the
  // writes wait for one): the
  // drive's time for a sync says nothing of its pace, and with a small
  // buffer a slow sync alone would fill it. What came during a sync counts
  // against the buffer again as the drive takes as many bytes after it.
  std::size_t syncAllowanceBytes = 0;
  // What is written and not synced stays this much of the drive's measured
  // pace (the best bytes a second of the last syncs of at least the floor,
  // over what they and the writes before them took), but never fewer bytes
  // than the floor: there the writes wait for a sync, which comes at once.
  // Other syncs come once the last one is as far behind as it took.
  std::chrono::seconds unsyncedDriveSeconds{3};
  std::size_t unsyncedFloorBytes = 256 * 1024;
  // The pace assumed until syncs have measured one.
  std::size_t firstDriveBytesPerSecond = 1000 * 1000;
  // Must outlive the writer.
  platform::clock::Clock* clock = &platform::clock::SteadyClock();
  // The owner that makes the file's calls (null: the program's one) and
  // the file's path, which tells it the drive.
  RecordingsDrive* drive = nullptr;
  std::string path;
};

class RecordingFileWriter {
 public:
  enum class PutResult {
    kTaken,
    // No room: the drive is slower than the recording. This and every later
    // Put are refused, so the file ends whole at what was taken before.
    kFull,
    // The file failed, or the buffer was full before.
    kRefused,
  };
  enum class Step { kWrite, kSync, kClose };
  // Called once, on the writing thread, when the file fails: a write or a
  // close (its sync included), a sync because its drive is gone, or any of
  // them because the drive does not answer (DriveNotAnsweringError). Nothing
  // more is written. Never called once Finish has returned or given up.
  using FailureHandler = std::function<void(const std::error_code& error, Step step)>;

  struct Counts {
    std::uint64_t bytesWritten = 0;
    std::uint64_t mostBytesWaiting = 0;
    std::int64_t longestWriteMs = 0;
    std::uint64_t syncs = 0;
    // Dropped or given up on at a finish: never written.
    std::uint64_t bytesLeftOut = 0;
  };

  RecordingFileWriter(std::unique_ptr<DriveFile> file, RecordingFileWriterSettings settings,
                      FailureHandler onFailure);
  // Finishes first when Finish was not called.
  ~RecordingFileWriter();
  RecordingFileWriter(const RecordingFileWriter&) = delete;
  RecordingFileWriter& operator=(const RecordingFileWriter&) = delete;

  // Copies the bytes into the buffer; one thread puts.
  PutResult Put(const void* data, std::size_t size);

  enum class Finished {
    kClosed,
    // The drive did not answer a write, a sync or the close (nothing taken
    // for the owner's bound), or the finish's last bound came first: the
    // call under way is left to the drive's thread, and whatever it returns
    // is not looked at; the file is let go there. What reached the drive is
    // not known.
    kDriveSilent,
  };
  // Nothing more comes: returns once every byte taken is written (or the
  // file failed) and the file is synced and closed, or the drive does not
  // answer. When that takes longer than `slowAfter`, `slow` runs once, on
  // the calling thread, with the bytes still waiting. With a `giveUpAfter`
  // (from the call on), what still waits then is dropped: the file ends
  // whole at what reached the drive. With an `abandonAfter`, the call
  // returns by then however long the drive keeps working. The writing
  // thread has ended when it returns.
  Finished Finish(std::chrono::milliseconds slowAfter = std::chrono::milliseconds(0),
                  const std::function<void(std::size_t waiting)>& slow = {},
                  std::optional<std::chrono::milliseconds> giveUpAfter = std::nullopt,
                  std::optional<std::chrono::milliseconds> abandonAfter = std::nullopt);
  // What still waits is not written (a write under way ends first).
  void Drop();

  Counts GetCounts() const;

 private:
  using TimePoint = platform::clock::Clock::TimePoint;
  struct State;
  struct DriveAnswer;
  static void Drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> _state;
  std::thread _thread;
};
