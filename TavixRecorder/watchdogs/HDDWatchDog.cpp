/*
 * Implements the disk watch: presenter messages start and stop a periodic worker and hand over the
 * recording's file. On each period the watch first checks that the file still sits at its path,
 * then reads the free space and posts at most one low-space tip and one full-space tip per watch.
 * Every drive access goes through RecordingsDrive::Call under a shared abandoned flag, so
 * StopWatch and the next start can give up a look the drive never answers. BeginWatch resets the
 * failure flags on each watch's first tick; the watched file is shared with the message handlers
 * under _fileMutex.
 */
#include "watchdogs/HDDWatchDog.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/RecordingsDrive.h"
#include "platform/fs/file_place.h"
#include "platform/fs/output_file.h"
#include "platform/log/logging.h"
#include "settings/Tools.h"

namespace {
// Both are strict less-than thresholds: 2.5 GB brings the low-space tip, 0.8 GB the full-space
// tip, and exactly 3.0 GB neither.
constexpr double kLowSpaceGB = 3.0;
constexpr double kFullSpaceGB = 1.0;
}  // namespace

HDDWatchDog::HDDWatchDog(std::shared_ptr<MvpManager> mvpManager, HDDWatchDogOptions options)
    : _mvpManager(std::move(mvpManager)),
      _options(std::move(options)),
      _port(_mvpManager, _options.post) {}

// Stops the worker before the members its ticks use are destroyed.
HDDWatchDog::~HDDWatchDog() { StopWatch(); }

void HDDWatchDog::StopWatch() {
  // Abandoning first lets a tick stuck in a look at a silent drive return with nothing, instead of
  // holding up the stop.
  AbandonLooks();
  _watch.Stop();
}

void HDDWatchDog::AbandonLooks() {
  std::lock_guard<std::mutex> lock(_lookRoundMutex);
  *_lookRoundAbandoned = true;
}

void HDDWatchDog::ResumeLooks() {
  std::lock_guard<std::mutex> lock(_lookRoundMutex);
  // A fresh flag, not a cleared one: a look left over from the abandoned round still holds the
  // old, true flag and keeps yielding nothing.
  _lookRoundAbandoned = std::make_shared<std::atomic<bool>>(false);
}

template <class T>
std::optional<T> HDDWatchDog::Look(const std::string& path, const char* what,
                                   std::function<T()> look) {
  // The round's flag is copied under the lock and used outside it, so a concurrent ResumeLooks
  // that swaps in a new flag does not change this look.
  std::shared_ptr<std::atomic<bool>> abandoned;
  {
    std::lock_guard<std::mutex> lock(_lookRoundMutex);
    abandoned = _lookRoundAbandoned;
  }
  if (*abandoned) return std::nullopt;
  // The predicate lets the drive's owner stop waiting once this round is abandoned.
  auto answer = Drive().Call<T>(path, what, std::move(look), [abandoned] { return abandoned->load(); });
  // _driveSilent makes the silent and the answering-again messages each log once per change.
  if (answer.outcome == RecordingsDrive::Outcome::kSilent) {
    if (!_driveSilent) TLOG(2) << "the recordings' drive does not answer the watch's look: " << path;
    _driveSilent = true;
    return std::nullopt;
  }
  // An answer that arrives after the round was abandoned belongs to a stopped watch and is
  // dropped.
  if (!answer || *abandoned) return std::nullopt;
  if (_driveSilent) TLOG(1) << "the recordings' drive answers the watch's looks again: " << path;
  _driveSilent = false;
  return std::move(answer.value);
}

void HDDWatchDog::Start() {
  _mvpManager->_presenter->Subscribe(Model_Model_StartHDDWatch,
                                     [this](mvp::any value) { OnMVPStartHDDWatch(value); });
  _mvpManager->_presenter->Subscribe(Model_Model_StopHDDWatch,
                                     [this](mvp::any value) { OnMVPStopHDDWatch(value); });
  _mvpManager->_presenter->Subscribe(Model_Model_WatchRecordingFile,
                                     [this](mvp::any value) { OnMVPWatchRecordingFile(value); });
  TLOG(1) << "连接HDDWatchDog.";
}

void HDDWatchDog::OnMVPStartHDDWatch(mvp::any /*value*/) {
  // A watch still running ends first, so the warnings belong to the
  // watch's own thread.
  StopWatch();
  // Resumed only after the stop, so the new watch gets a fresh flag while any look of the old one
  // stays abandoned.
  ResumeLooks();
  const std::thread::id thread = _watch.Start(
      "HDDWatchDog", _options.period,
      [this, firstLook = true]() mutable {
        if (firstLook) {
          firstLook = false;
          BeginWatch();
        }
        HDDSpaceWatch();
      },
      [] { TLOG(1) << "结束磁盘空间检测任务."; });
  TLOG(1) << "磁盘剩余空间检测线程启动.ThreadID:" << thread;
}

void HDDWatchDog::OnMVPStopHDDWatch(mvp::any /*value*/) {
  TLOG(1) << "结束线程";
  StopWatch();
  // The file is taken out under the lock, which leaves _file with no place; the worker has already
  // been stopped.
  RecordingFile watched;
  {
    std::lock_guard<std::mutex> lock(_fileMutex);
    std::swap(watched, _file);
  }
  // The file's descriptor goes with it (a deleted file's room comes back),
  // closed on its drive's thread: a close may wait for the drive.
  if (watched._place) {
    const std::string path = watched._place->Path();
    Drive().LetGoOnTheDrive(path, std::move(watched._place));
  }
  TLOG(1) << "结束线程成功";
}

void HDDWatchDog::OnMVPWatchRecordingFile(mvp::any value) {
  const auto* file = mvp::any_cast<RecordingFile>(&value);
  // A value of any other type is logged and ignored, and the watched file stays as it was.
  if (file == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  std::lock_guard<std::mutex> lock(_fileMutex);
  _file = *file;
}

RecordingsDrive& HDDWatchDog::Drive() {
  // A drive given in the options takes precedence over the program-wide instance.
  return _options.drive ? *_options.drive : RecordingsDrive::Instance();
}

RecordingFile HDDWatchDog::WatchedFile() {
  std::lock_guard<std::mutex> lock(_fileMutex);
  return _file;
}

bool HDDWatchDog::RecordingFileThere(const RecordingFile& file) {
  // Once the file is lost, it is not looked at again until BeginWatch clears the flag.
  if (_fileLost) return false;
  struct FileLook {
    platform::fs::FilePlaceState state;
    std::error_code error;
  };
  // The lambda holds its own copy of the shared place, so the look can outlive this call while the
  // drive is slow.
  const std::optional<FileLook> look = Look<FileLook>(
      file._place->Path(), "a look at the recording's file", [place = file._place] {
        FileLook made{};
        made.state = place->Look(&made.error);
        return made;
      });
  // The watch is stopping, or the drive did not answer: nothing more is known.
  if (!look) return false;
  const platform::fs::FilePlaceState state = look->state;
  const std::error_code& error = look->error;
  if (state == platform::fs::FilePlaceState::Unknown) {
    // Not known to be gone: the recording goes on.
    return GoesOnAfter(file, error, "looked at", &_fileUnknown);
  }
  // A successful look ends a run of failures, so the next failure is logged again.
  _fileUnknown = false;
  if (state == platform::fs::FilePlaceState::AtPlace) return true;
  // Any state other than AtPlace or Unknown counts as a loss, and it is reported once: from now on
  // every call returns false before looking.
  _fileLost = true;
  TLOG(3) << "the recording's file is no longer at its path, "
          << platform::fs::FilePlaceStateName(state) << ": " << file._place->Path();
  _port.Post(Model_Model_RecordingFileLost, mvp::any(file));
  TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_Model_RecordingFileLost)
          << " | argument:" << file._place->Path();
  return false;
}

void HDDWatchDog::ReportDriveGone(const RecordingFile& file, const std::error_code& why) {
  // Together with the check at the top of RecordingFileThere, at most one loss or drive-gone
  // report is posted per watch.
  _fileLost = true;
  TLOG(3) << "the drive of the recording's file no longer answers: " << file._place->Path()
          << " | error:" << why.message();
  _port.Post(Model_Model_RecordingDriveGone, mvp::any(file));
  TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_Model_RecordingDriveGone)
          << " | argument:" << file._place->Path();
}

bool HDDWatchDog::GoesOnAfter(const RecordingFile& file, const std::error_code& why,
                              const char* whatFailed, bool* failing) {
  // A drive that is gone is reported whatever *failing says, because that ends the recording.
  if (platform::fs::IsDriveGone(why)) {
    ReportDriveGone(file, why);
    return false;
  }
  if (!*failing) {
    TLOG(2) << "the recording's file cannot be " << whatFailed << ": " << file._place->Path()
            << " | error:" << why.message();
  }
  *failing = true;
  return true;
}

void HDDWatchDog::BeginWatch() {
  TLOG(1) << "开始执行磁盘空间检测任务.";
  // Reset for each watch, so that every recording can be warned and reported once.
  _warnedLess1G = false;
  _queryFailing = false;
  _fileLost = false;
  _fileUnknown = false;
  _driveSilent = false;
  // The user was already warned before this recording started; a space not
  // known now is not known to have been warned of.
  const double freeSpace = ReadFreeSpace(WatchedFile()._place, nullptr);
  // Example: 2.0 GB at the start sets this, so no 3 GB tip follows; -1.0 (unknown) leaves it
  // clear, so a later reading of 2.0 GB still warns.
  _warnedLess3G = freeSpace >= 0.0 && freeSpace < kLowSpaceGB;
}

void HDDWatchDog::HDDSpaceWatch() {
  const RecordingFile file = WatchedFile();
  // A file that is gone ends the recording: its space says nothing more.
  if (file._place && !RecordingFileThere(file)) return;
  std::error_code why;
  const double freeSpace = ReadFreeSpace(file._place, &why);
  if (freeSpace < 0.0) {
    // Not a full disk: nothing is known of the space. A drive that no
    // longer answers ends the recording.
    TLOG(0) << "DiskFreeSpace(GB):" << freeSpace;
    // A drive-gone error can be reported only with a file; without one, a failure just ends this
    // tick.
    if (file._place && platform::fs::IsDriveGone(why)) ReportDriveGone(file, why);
    return;
  }
  // Example: a fall from 5 GB straight to 0.5 GB gives only the full-space tip, which also marks
  // the low-space tip as given.
  if (freeSpace < kFullSpaceGB && !_warnedLess1G) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess1G));
    _warnedLess1G = true;
    // A low-space tip after the full-disk tip would ask the user to go on
    // with a recording the full-disk tip has just ended.
    _warnedLess3G = true;
    TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
            << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess1G"
            << " | DiskFreeSpace(GB):" << freeSpace;
  } else if (freeSpace < kLowSpaceGB && !_warnedLess3G) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess3G));
    _warnedLess3G = true;
    TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
            << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess3G"
            << " | DiskFreeSpace(GB):" << freeSpace;
  } else {
    TLOG(0) << "DiskFreeSpace(GB):" << freeSpace;
  }
}

double HDDWatchDog::ReadFreeSpace(const std::shared_ptr<const platform::fs::FilePlace>& file,
                                  std::error_code* why) {
  struct Answer {
    double freeSpace = -1.0;
    std::vector<std::string> failure;
    std::error_code why;
  };
  std::optional<Answer> answer;
  // A query given in the options bypasses the drive's owner, so an answer is always there.
  if (_options.freeSpaceGB) {
    answer.emplace();
    answer->freeSpace = _options.freeSpaceGB(&answer->why);
  } else {
    // Without a file, the look is made under the configured folder's name, which
    // GetConfiguredRecorderFolderA gives without touching any drive.
    const std::string path = file ? file->Path() : GetConfiguredRecorderFolderA();
    answer = Look<Answer>(path, "the free space", [file] {
      Answer made;
      made.freeSpace = file ? QueryFreeSpaceOf(*file, &made.failure, &made.why)
                            : QueryMyDiskFreeSpace(&made.failure);
      return made;
    });
  }
  // The watch is stopping, or the drive did not answer: the space is not known.
  if (!answer) return -1.0;
  // *why is set only when an error came back; otherwise the caller's value stays.
  if (why != nullptr && answer->why) *why = answer->why;
  const std::vector<std::string>& failure = answer->failure;
  const double freeSpace = answer->freeSpace;
  const bool failing = freeSpace < 0.0;
  // Failure lines are logged only on the change into failing; while the failure lasts, they are
  // gathered and dropped. _queryFailing starts false in each watch, so that watch's first failure
  // is logged.
  if (failing != _queryFailing) {
    _queryFailing = failing;
    for (const std::string& line : failure) TLOG(3) << line;
    if (!failing) TLOG(1) << "the free space can be read again | DiskFreeSpace(GB):" << freeSpace;
  }
  return freeSpace;
}
