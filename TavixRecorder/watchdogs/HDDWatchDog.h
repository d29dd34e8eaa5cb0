// Watches the free space of the recordings folder's volume while a recording
// runs and warns once per recording below 3 GB and below 1 GB. It never stops
// a recording itself; the tip window decides what a warning leads to.
//
// Each look also makes sure that the recording's file is still the one at its
// path: a file deleted, or moved out of the recordings folder with its folder
// (renamed, replaced by a link, its drive unmounted), would take every write
// and keep nothing. Such a loss, or a drive of the file that no longer
// answers (pulled out), is reported once to the recording control, which
// ends the recording, and the watch then looks at nothing more.
//
// A free space that cannot be read is not known to be low: it brings no tip.
//
// A drive that stops answering holds no one: the watch's looks go through
// the drive's owner, and a stop (and the next recording's start) gives up
// a look under way without waiting for it. A look the drive does not answer
// tells nothing: the recording's writer finds such a drive.
//
// What the recording wrote is handed to its drive (synced) by the recording's
// own writer, between its writes, never by the watch: a sync on another
// thread would hold up the writes on a slow drive.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"

class RecordingsDrive;

struct HDDWatchDogOptions {
  // Free space in GB; -1.0 when it cannot be read, with the reason in *why
  // where there is one. Empty: the volume of the recording's file
  // (QueryFreeSpaceOf), else the recordings folder's (QueryMyDiskFreeSpace).
  std::function<double(std::error_code* why)> freeSpaceGB;
  std::chrono::milliseconds period{1000};
  // Where the tips go; empty: queued on the hub.
  HubPost post;
  // Through whom the looks at the drive go; null: the program's one owner.
  RecordingsDrive* drive = nullptr;
};

class HDDWatchDog {
 public:
  explicit HDDWatchDog(std::shared_ptr<MvpManager> mvpManager,
                       HDDWatchDogOptions options = HDDWatchDogOptions());
  ~HDDWatchDog();

  HDDWatchDog(const HDDWatchDog&) = delete;
  HDDWatchDog& operator=(const HDDWatchDog&) = delete;

  void Start();

  void OnMVPStartHDDWatch(mvp::any value);
  void OnMVPStopHDDWatch(mvp::any value);
  // The file of the recording about to start (RecordingFile).
  void OnMVPWatchRecordingFile(mvp::any value);

  // One look at the free space; the watch runs it once per period.
  void HDDSpaceWatch();

 private:
  // The first look of a watch: a warning given before it is not repeated.
  void BeginWatch();
  // Logs a failing query once, when it starts failing, and once more when
  // it works again. With the recording's file, the space of the volume the
  // file is on, asked through the file: the path is not touched, so a
  // recordings folder that went is not made again behind the user's back.
  double ReadFreeSpace(const std::shared_ptr<const platform::fs::FilePlace>& file,
                       std::error_code* why);
  // Stops the watch without waiting on a look its drive does not answer.
  void StopWatch();
  // False once the file is found gone or its drive no longer answers
  // (reported then, once).
  bool RecordingFileThere(const RecordingFile& file);
  void ReportDriveGone(const RecordingFile& file, const std::error_code& why);
  // A look at the file that failed: a drive that no longer answers is
  // reported (false); any other failure is logged once while it lasts
  // (failing), and the recording goes on (true).
  bool GoesOnAfter(const RecordingFile& file, const std::error_code& why, const char* whatFailed,
                   bool* failing);
  RecordingFile WatchedFile();
  RecordingsDrive& Drive();
  // A look at the drive that holds `path`, made by its owner: nothing when
  // the watch stops meanwhile (or has stopped) or the drive does not answer.
  template <class T>
  std::optional<T> Look(const std::string& path, const char* what, std::function<T()> look);
  // Every look under way or asked for ends at once with nothing, until the
  // next watch begins; a look left behind has no say in that watch.
  void AbandonLooks();
  void ResumeLooks();

  std::atomic<bool> _warnedLess3G{false};
  std::atomic<bool> _warnedLess1G{false};
  bool _queryFailing = false;  // the watch thread's own
  bool _fileLost = false;      // the watch thread's own: gone, or its drive silent
  bool _fileUnknown = false;   // the watch thread's own: the last look could not be made
  bool _driveSilent = false;   // the watch thread's own: a look was not answered
  std::mutex _fileMutex;
  RecordingFile _file;  // the running recording's; no place when none
  std::shared_ptr<MvpManager> _mvpManager;
  HDDWatchDogOptions _options;
  HubPort _port;
  std::mutex _lookRoundMutex;
  std::shared_ptr<std::atomic<bool>> _lookRoundAbandoned = std::make_shared<std::atomic<bool>>(false);
  PeriodicWorker _watch;
};
