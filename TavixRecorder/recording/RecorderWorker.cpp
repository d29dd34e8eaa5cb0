#include "recording/RecorderWorker.h"

#include <QString>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
}

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "mixta_audio_processing/MixtaAudioProcessingLog.h"
#include "hub/RecordingsDrive.h"
#include "hub/UserNotice.h"
#include "muxer/TsFileHead.h"
#include "platform/audio/waitable.h"
#include "platform/fs/file_place.h"
#include "platform/fs/new_file.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "platform/mixta_capture/MicrophoneCapture.h"
#include "recording/RecordingFileWriter.h"
#include "settings/Tools.h"

namespace {

const char* TipName(TavixRecorderTipsStates tip) {
  switch (tip) {
    case DiskSpaceLess1G:
      return "TavixRecorderTipsStates::DiskSpaceLess1G";
    case DiskSpaceLess3G:
      return "TavixRecorderTipsStates::DiskSpaceLess3G";
    case MicrophoneMissing:
      return "TavixRecorderTipsStates::MicrophoneMissing";
    case RecordCountdown:
      return "TavixRecorderTipsStates::RecordCountdown";
    default:
      return "TavixRecorderTipsStates::Other";
  }
}

const char* ResponseName(MCUMsgType response) {
  switch (response) {
    case ResponseDiskSpaceLess1G:
      return "MCUMsgType::ResponseDiskSpaceLess1G";
    case ResponseDiskSpaceLess3G:
      return "MCUMsgType::ResponseDiskSpaceLess3G";
    default:
      return "MCUMsgType::Other";
  }
}

}  // namespace

RecorderWorker::RecorderWorker(std::shared_ptr<MvpManager> mvpManager,
                               RecorderWorkerOptions options)
    : _mvpManager(std::move(mvpManager)),
      _workerOptions(std::move(options)),
      _port(_mvpManager, _workerOptions.post),
      _framesPushed(std::make_unique<platform::audio::Event>(false)),
      _writerPushed(std::make_unique<platform::audio::Event>(false)) {
  SetMixtaCaptureLogCallback(MlogHappened);
  SetMixtaAudioProcessingLogCallback(MlogHappened);
  mixta::SetMixtaAudioCaptureLogCallback(MlogHappened);
  // FFmpeg registers its codecs by itself since version 4.
  TLOG(1) << "FFMPEG version:" << av_version_info();
}

RecorderWorker::~RecorderWorker() {
  StopAtShutdown();
  DrainFrames();
}

void RecorderWorker::StopAtShutdown() {
  // A start under way ends first (the drive's owner has given up its
  // waits), so none begins behind the stop below.
  if (_startQueue) _startQueue->Stop();
  // A stop the hub asked for finishes with its messages; later ones are dropped.
  if (_stopQueue) _stopQueue->Stop();
  StopRecording(AskToSave, false);
  // A start that lost the race with the stop above may not have been joined.
  std::lock_guard<std::mutex> lock(_stopMutex);
  if (_recordThread.joinable()) {
    StopFlag();
    _recordThread.join();
  }
}

void RecorderWorker::Start() {
  auto& presenter = *_mvpManager->_presenter;
  presenter.Subscribe(ViewModel_Model_RequestStartRecord,
                      [this](mvp::any value) { OnMVPStartRecordSignelFilter(std::move(value)); });
  presenter.Subscribe(View_Model_StartRecorder,
                      [this](mvp::any value) { OnMVPStartRecorder(std::move(value)); });
  _startQueue = presenter.NewWaitingQueue();
  _stopQueue = presenter.NewWaitingQueue();
  presenter.Subscribe(ViewModel_Model_RequestStopRecord, [this](mvp::any value) {
    _stopQueue->Post([this, value = std::move(value)] { OnMVPStopRecorder(value); });
  });
  presenter.Subscribe(View_Model_SetRecordOptions,
                      [this](mvp::any value) { OnMVPSetRecordOptions(std::move(value)); });
  presenter.Subscribe(View_Model_SetFilterWindow,
                      [this](mvp::any value) { OnMVPSetFilterWindow(std::move(value)); });
  presenter.Subscribe(Model_Model_RecordingFileLost,
                      [this](mvp::any value) { OnMVPRecordingFileLost(std::move(value)); });
  presenter.Subscribe(Model_Model_RecordingDriveGone,
                      [this](mvp::any value) { OnMVPRecordingDriveGone(std::move(value)); });
  TLOG(1) << "Connect RecorderWorker";
}

void RecorderWorker::Emit(MvpType id, mvp::any value) {
  _mvpManager->_presenter->Emit(id, std::move(value));
}

RecordingsDrive& RecorderWorker::Drive() {
  return _workerOptions.drive ? *_workerOptions.drive : RecordingsDrive::Instance();
}

std::function<double()> RecorderWorker::FreeSpaceQuery() const {
  if (_workerOptions.freeSpaceGB) return _workerOptions.freeSpaceGB;
  return [] { return GetMyDiskFreeSpace(); };
}

std::function<std::string()> RecorderWorker::RecordingsFolderQuery() const {
  if (_workerOptions.recorderFolder) return _workerOptions.recorderFolder;
  return [] { return GetRecorderFolderA(); };
}

std::optional<std::list<MicrophoneDevice>> RecorderWorker::ListMicrophones() {
  return _workerOptions.listMicrophones ? _workerOptions.listMicrophones()
                                        : MicrophoneCapture::TryGetMicrophones();
}

std::int64_t RecorderWorker::SteadySeconds() {
  if (_workerOptions.steadySeconds) return _workerOptions.steadySeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RecordOptions RecorderWorker::GetRecordOptions() const {
  std::lock_guard<std::mutex> lock(_optionsMutex);
  return _options;
}

void RecorderWorker::InitFlag() {
  _micDataOn = true;
  _systemDataOn = true;
  _captureOn = true;
  _soundRun = true;
  _videoEncodeRun = true;
  _tsWriteRun = true;
  _captureRun = true;
  TLOG(1) << "init flag true";
}

void RecorderWorker::StopFlag() {
  // Inputs first, so that what the outputs drain afterwards is complete.
  _captureOn = false;
  _captureRun = false;
  _micDataOn = false;
  _systemDataOn = false;
  _soundRun = false;
  _videoEncodeRun = false;
  _tsWriteRun = false;
  TLOG(1) << "init flag false";
}

void RecorderWorker::OnMVPStartRecordSignelFilter(mvp::any /*value*/) {
  // A stop still flushing the encoders may take seconds: a countdown begun
  // now would end in nothing, or under the stop's save question.
  if (_isRecording || _isStopping || _isStarting) {
    TLOG(1) << "已经开始录制流程，无法重复请求开始录制.";
    return;
  }
  // Judged one at a time: requests that come while a drive is slow to
  // answer would otherwise each end in a countdown once it does.
  bool idle = false;
  if (!_isJudging.compare_exchange_strong(idle, true)) {
    TLOG(1) << "a start request is being judged, this one is refused.";
    return;
  }
  struct JudgingEnds {
    std::atomic<bool>& judging;
    ~JudgingEnds() { judging = false; }
  } judgingEnds{_isJudging};
  JudgeStartRequest();
}

void RecorderWorker::JudgeStartRequest() {
  // Asked once after a failed drive, whatever a look at it would show now,
  // and before anything looks at the folder: a look at a drive that stopped
  // answering during the last recording (or the last run) would wait on it.
  // The user hears why.
  if (const std::string folder = ConfiguredFolder();
      TakeFailedDriveMark(folder) || TakeRememberedFailedDrive(folder)) {
    TLOG(2) << "the recordings folder's drive failed during the last recording, the user is "
               "asked for a folder: "
            << folder;
    PostUserNotice(_port, UserNotice::LastRecordingDriveFailed);
    AskForAnotherFolder();
    return;
  }
  const std::string folder = ConfiguredFolder();
  const auto freeSpaceGB = [this, &folder]() -> std::optional<double> {
    auto answer = Drive().Call<double>(folder, "free space", FreeSpaceQuery());
    if (!answer) {
      DriveDidNotAnswer(folder, static_cast<int>(answer.outcome));
      return std::nullopt;
    }
    return *answer.value;
  };
  const std::optional<double> space = freeSpaceGB();
  if (!space) return;
  if (*space < 0.0) {
    TLOG(1) << "磁盘不存在，请求用户选择磁盘.";
    AskForAnotherFolder();
    return;
  }
  // A folder that takes no files is of no more use than a missing drive.
  struct Trial {
    bool takes = true;
    std::string why;
  };
  auto trial = Drive().Call<Trial>(folder, "trial file", [recorderFolder = RecordingsFolderQuery()] {
    Trial made;
    made.takes = RecordingsFolderTakesFiles(recorderFolder(), &made.why);
    return made;
  });
  if (!trial) return DriveDidNotAnswer(folder, static_cast<int>(trial.outcome));
  if (!trial.value->takes) {
    TLOG(2) << "the recordings folder cannot be written, the user is asked for another: "
            << folder << " | error:" << trial.value->why;
    PostUserNotice(_port, UserNotice::FolderNotWritable);
    AskForAnotherFolder();
    return;
  }
  auto postDiskTip = [this](TavixRecorderTipsStates tip, MCUMsgType response) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(tip));
    TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_View_ShowRecorderTipWindow)
            << " | argument:" << TipName(tip);
    _port.Post(Model_Model_SentMCUResponse, mvp::any(response));
    TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_Model_SentMCUResponse)
            << " | argument:" << ResponseName(response);
  };
  const std::optional<double> spaceAgain = freeSpaceGB();
  if (!spaceAgain) return;
  if (*spaceAgain < 1.0) {
    postDiskTip(DiskSpaceLess1G, ResponseDiskSpaceLess1G);
    return;
  }
  const std::optional<double> spaceOnceMore = freeSpaceGB();
  if (!spaceOnceMore) return;
  if (*spaceOnceMore < 3.0) {
    postDiskTip(DiskSpaceLess3G, ResponseDiskSpaceLess3G);
    return;
  }

  auto postTip = [this](TavixRecorderTipsStates tip) {
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(tip));
    TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_View_ShowRecorderTipWindow)
            << " | argument:" << TipName(tip);
  };
  // A sound system that cannot be asked says nothing about the microphones:
  // no tip would be true, and a recording now would have no sound.
  bool unanswered = false;
  auto microphones = [this, &unanswered] {
    auto listed = ListMicrophones();
    if (!listed) {
      unanswered = true;
      return std::list<MicrophoneDevice>();
    }
    return std::move(*listed);
  };
  auto refuse = [this] {
    TLOG(2) << "the microphones could not be listed, recording not started.";
    ReportSetUpFailure(false);
  };
  if (microphones().empty()) {
    if (unanswered) return refuse();
    {
      std::lock_guard<std::mutex> lock(_optionsMutex);
      _options._useDefaultMic = true;
    }
    postTip(MicrophoneMissing);
    return;
  }
  if (microphones().size() == 1) {
    const auto devices = microphones();
    if (unanswered) return refuse();
    if (!devices.empty()) {
      const MicrophoneDevice& only = devices.front();
      {
        std::lock_guard<std::mutex> lock(_optionsMutex);
        _options._useDefaultMic = true;
        _options._micId = only.id;
        _options._micName = only.name;
      }
      TLOG(1) << "only one mic:" << WideToAnsi(only.id) << WideToAnsi(only.name);
    }
    postTip(RecordCountdown);
    return;
  }
  if (unanswered) return refuse();
  MicrophoneList list;
  for (const auto& device : microphones()) list._microphones.push_back(device);
  if (unanswered) return refuse();
  _port.Post(Model_View_ShowMicrophoneSelection, mvp::any(list));
  TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_View_ShowMicrophoneSelection)
          << " | argument:struct MicrophoneList";
}

void RecorderWorker::AskForAnotherFolder() {
  _port.Post(Model_View_AskUserSaveDisk, mvp::any(nullptr));
  TLOG(1) << "AsyncEmit:" << MvpTypeName(Model_View_AskUserSaveDisk) << " | argument:nullptr";
}

void RecorderWorker::DriveDidNotAnswer(const std::string& folder, int outcome) {
  if (static_cast<RecordingsDrive::Outcome>(outcome) != RecordingsDrive::Outcome::kSilent) {
    TLOG(1) << "the program ends, the start is left: " << folder;
    return;
  }
  TLOG(2) << "the recordings folder's drive does not answer, nothing is recorded and the user "
             "is asked for another folder: "
          << folder;
  {
    std::lock_guard<std::mutex> lock(_failedDriveMutex);
    _askedRememberedFolders.insert(platform::fs::ToNativePath(folder).value_or(folder));
  }
  AddFailedDriveFolderToIni(folder);
  PostUserNotice(_port, UserNotice::FolderDriveNotAnswering);
  AskForAnotherFolder();
}

bool RecorderWorker::TakeRememberedFailedDrive(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string native = platform::fs::ToNativePath(folder).value_or(folder);
  std::lock_guard<std::mutex> lock(_failedDriveMutex);
  if (_askedRememberedFolders.count(native) != 0) return false;
  for (const std::string& remembered : ReadFailedDriveFoldersFromIni()) {
    if (platform::fs::ToNativePath(remembered).value_or(remembered) == native) {
      _askedRememberedFolders.insert(native);
      return true;
    }
  }
  return false;
}

bool RecorderWorker::RecordingsFolderTakesFiles(const std::string& folder, std::string* whyNot) {
  // No folder at all is the start's to refuse.
  if (folder.empty()) return true;
  std::error_code why;
  const bool readOnly = !platform::fs::IsWritableDirectory(folder, &why) &&
                        platform::fs::IsNotWritable(why);
  // A drive whose device fails may still look writable: only a file made
  // there tells, before a countdown that could only end in a failure.
  if (!readOnly &&
      (platform::fs::FolderTakesNewFile(folder, &why) || !platform::fs::IsRefusingNewFiles(why))) {
    return true;
  }
  *whyNot = why.message();
  return false;
}

std::string RecorderWorker::ConfiguredFolder() {
  return _workerOptions.recorderFolder ? _workerOptions.recorderFolder()
                                       : GetConfiguredRecorderFolderA();
}

void RecorderWorker::RememberFailedDrive() {
  const std::string folder = ConfiguredFolder();
  {
    std::lock_guard<std::mutex> lock(_failedDriveMutex);
    _failedDriveFolder = folder;
    // This run's mark asks about it once; the settings' copy is for the
    // runs to come.
    _askedRememberedFolders.insert(platform::fs::ToNativePath(folder).value_or(folder));
  }
  // What the recording left there is offered when its drive is back, at a
  // later start, whatever folder the user chooses meanwhile.
  AddFailedDriveFolderToIni(folder);
}

bool RecorderWorker::TakeFailedDriveMark(const std::string& folder) {
  std::lock_guard<std::mutex> lock(_failedDriveMutex);
  // Asked once: a folder the user answers with is theirs to try, the same
  // one included.
  const bool failed = !_failedDriveFolder.empty() && _failedDriveFolder == folder;
  _failedDriveFolder.clear();
  return failed;
}

void RecorderWorker::OnMVPStartRecorder(mvp::any /*value*/) {
  // The countdown ends on the windows' thread, which must never wait on a
  // drive: the recording's file is made on the model's own queue.
  if (!_startQueue) return StartRecorder();
  bool idle = false;
  if (!_isStarting.compare_exchange_strong(idle, true)) {
    TLOG(1) << "已经开始录制流程，无法重复请求开始录制.";
    return;
  }
  _startQueue->Post([this] {
    StartRecorder();
    _isStarting = false;
  });
}

void RecorderWorker::StartRecorder() {
  // A stop still joining the last recording owns the thread object: a start
  // now is refused rather than waiting for it.
  std::unique_lock<std::mutex> stopLock(_stopMutex, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    TLOG(2) << "a recording is still stopping, start refused.";
    return;
  }
  bool idle = false;
  if (!_isRecording.compare_exchange_strong(idle, true)) {
    TLOG(1) << "已经开始录制流程，无法重复请求开始录制.";
    return;
  }
  if (_recordThread.joinable()) _recordThread.join();

  const std::string timeText =
      _workerOptions.localTimeString ? _workerOptions.localTimeString() : GetLocalTimeString();
  // Everything that touches the drive in one call to its owner: the folder
  // (made when missing), the file under a free name, and its place for the
  // watch. The file is made before anything reports a recording, so a
  // folder that cannot take it leaves the program idle instead of
  // recording into nothing. Whatever is at the name already (an older
  // recording when the clock went back, a copied file, a link) stays as it
  // is: the recording takes a free name beside it.
  struct Made {
    bool noFolder = false;
    std::string namedPath;
    std::optional<std::string> path;
    std::error_code openError;
    platform::fs::OutputFile file;
    std::optional<platform::fs::FilePlace> place;
    std::error_code placeError;
  };
  const std::string configured = ConfiguredFolder();
  // Set once this start stops waiting: a file the held call makes later
  // would be an empty one no one records into.
  auto leftBehind = std::make_shared<std::atomic<bool>>(false);
  auto answer = Drive().Call<Made>(
      configured, "the recording's file",
      [recorderFolder = RecordingsFolderQuery(), timeText, leftBehind] {
        Made made;
        // An unknown folder ("") must never turn the name into a file at the root.
        if (!platform::fs::JoinPath(recorderFolder(), kRecordingNamePrefix + timeText + kTsExtension,
                                    &made.namedPath)) {
          made.noFolder = true;
          return made;
        }
        made.path = platform::fs::PlaceUnderFreeName(
            made.namedPath, kTsExtension,
            [&made](const std::string& candidate, std::error_code* error) {
              return made.file.Open(candidate, error);
            },
            &made.openError);
        if (made.path) made.place = made.file.Place(*made.path, &made.placeError);
        if (made.path && *leftBehind) {
          made.file.Close(nullptr);
          platform::fs::RemoveFile(*made.path);
          TLOG(1) << "a file made after its start stopped waiting is removed: " << *made.path;
        }
        return made;
      });
  if (!answer) {
    *leftBehind = true;
    _isRecording = false;
    DriveDidNotAnswer(configured, static_cast<int>(answer.outcome));
    return;
  }
  Made& made = *answer.value;
  if (made.noFolder) {
    TLOG(3) << "no recordings folder, recording not started.";
    _isRecording = false;
    ReportSetUpFailure(false);
    return;
  }
  const std::string& namedPath = made.namedPath;
  const std::error_code& openError = made.openError;
  const auto& placed = made.path;
  if (!placed) {
    TLOG(3) << "can not open file: " << namedPath << " | error:" << openError.message()
            << " | value:" << openError.value();
    _isRecording = false;
    if (platform::fs::IsRefusingNewFiles(openError)) {
      // Trying again cannot help: the user hears why and chooses another
      // folder, whose answer starts the recording.
      PostUserNotice(_port, UserNotice::FolderNotWritable);
      AskForAnotherFolder();
    } else {
      ReportSetUpFailure(false);
    }
    return;
  }
  _tsFile = std::move(made.file);
  const std::string path = *placed;
  if (path != namedPath) {
    TLOG(2) << "the file name is taken, it stays as it is: " << namedPath
            << " | the recording is written to " << path;
  }
  TLOG(1) << "ts File Path is " << path;
  // Before the watch starts: it may report the file lost at its first look.
  _recordingFailed = false;
  _writeFailure = WriteFailure::None;
  _failedFile = FailedFile::Removed;
  _fileLost = false;
  _quietStop = false;

  MovieMetaDataContainer container;
  container._tsFilePaths.push_back(path);
  Emit(Model_Model_SetProcessMovieData, mvp::any(container));
  if (!made.place) {
    TLOG(2) << "the recording's file cannot be watched: " << path
            << " | error:" << made.placeError.message();
  }
  WatchRecordingFile(std::move(made.place));
  Emit(Model_Model_StartHDDWatch, mvp::any(nullptr));
  TLOG(1) << "AsyncEmit:MvpType::Model_Model_StartHDDWatch | nullptr";
  Emit(Model_View_StartRecordingTimer, mvp::any(nullptr));
  TLOG(1) << "AsyncEmit:MvpType::Model_View_StartRecordingTimer | nullptr";
  Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStartRecorder));
  TLOG(1) << "AsyncEmit:MvpType::Model_Model_SentMCUResponse | MCUMsgType::ResponseStartRecorder";

  // The flags are up before the thread exists, so a stop that comes at once
  // cannot be undone by the thread setting them later.
  InitFlag();
  ResetStatistics();
  try {
    if (_workerOptions.recordWork) {
      _recordThread = std::thread(_workerOptions.recordWork, path);
    } else {
      _recordThread = std::thread(&RecorderWorker::RecordWorkFunc, this, path);
    }
  } catch (const std::exception& error) {
    TLOG(3) << "can not start the recording thread: " << error.what();
    StopFlag();
    AbandonSetUp(path);
    return;
  }
  TLOG(1) << "开启录制线程,ThreadID:" << _recordThread.get_id();
  _port.Post(Model_Model_ReportRecordingStart, mvp::any(nullptr));
}

void RecorderWorker::WatchRecordingFile(std::optional<platform::fs::FilePlace> place) {
  RecordingFile file;
  if (place) file._place = std::make_shared<const platform::fs::FilePlace>(std::move(*place));
  {
    std::lock_guard<std::mutex> lock(_fileMutex);
    _recordingFile = file;
  }
  // Sent without a file too: the watch must not look after an older one.
  Emit(Model_Model_WatchRecordingFile, mvp::any(file));
}

void RecorderWorker::OnMVPRecordingFileLost(mvp::any value) {
  OnOutOfReachReport(value, UserNotice::RecordingFileLost);
}

void RecorderWorker::OnMVPRecordingDriveGone(mvp::any value) {
  OnOutOfReachReport(value, UserNotice::RecordingDriveGone);
}

void RecorderWorker::OnOutOfReachReport(const mvp::any& value, UserNotice notice) {
  const auto* file = mvp::any_cast<RecordingFile>(&value);
  if (file == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  FileOutOfReach(file, notice, true);
}

void RecorderWorker::FileOutOfReach(const RecordingFile* reported, UserNotice notice,
                                    bool askForStop) {
  std::string path;
  {
    // Judged and marked in one hold: the recording that ends when the lock
    // is let go is the one reported, never a later one.
    std::lock_guard<std::mutex> lock(_fileMutex);
    if (reported != nullptr &&
        (!reported->_place || reported->_place != _recordingFile._place)) {
      TLOG(1) << "the file of a recording that has ended is gone; nothing to do.";
      return;
    }
    if (_workerOptions.fileLossJudged) _workerOptions.fileLossJudged();
    if (_fileLost.exchange(true)) return;
    _recordingFailed = true;
    if (_recordingFile._place) path = _recordingFile._place->Path();
  }
  if (notice == UserNotice::RecordingFileLost) {
    TLOG(3) << "the recording's file was deleted or moved away, the recording stops: " << path;
  } else {
    // At the program's end the drive had a second, not its bound: it may
    // only be slow, and the next start judges it anew.
    if (!_quietStop) RememberFailedDrive();
    TLOG(3) << "the drive of the recording's file no longer answers, the recording stops: "
            << path;
  }
  // Told once: whatever the stop finds afterwards is not known to be the
  // recording's file.
  TellWhenFree(notice);
  if (askForStop && _isRecording) {
    _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(SaveWithoutAsking));
  }
}

void RecorderWorker::LetGoOfUnwrittenFile(const std::string& path) {
  if (!_tsFile.IsOpen()) return;
  // Closed on its drive's thread, before anything asked of the drive after.
  Drive().LetGoOnTheDrive(path, std::make_shared<platform::fs::OutputFile>(std::move(_tsFile)));
}

void RecorderWorker::AbandonSetUp(const std::string& path) {
  _recordingFailed = true;
  LetGoOfUnwrittenFile(path);
  DisposeOfFailedFile(path, true);
  // The recording was reported as started: the stop brings every
  // component back to idle.
  ReportSetUpFailure(true);
}

void RecorderWorker::ReportSetUpFailure(bool askForStop) {
  PostUserNotice(_port, UserNotice::RecordingNotStarted);
  if (askForStop) _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(SaveWithoutAsking));
}

void RecorderWorker::ReportWriteFailure(const std::string& path, const std::error_code& error,
                                        bool askForStop) {
  TLOG(3) << "write ts file failed: " << path << " | error:" << error.message()
          << " | value:" << error.value();
  _recordingFailed = true;
  // A drive that takes nothing more holds whatever looks at it: nothing at
  // the file's path is touched any more.
  if (IsDriveNotAnswering(error)) {
    FileOutOfReach(nullptr, UserNotice::RecordingDriveNotAnswering, askForStop);
    return;
  }
  // A drive pulled out is no full disk, and nothing on it can be known now.
  if (platform::fs::IsDriveGone(error)) {
    FileOutOfReach(nullptr, UserNotice::RecordingDriveGone, askForStop);
    return;
  }
  // The file is gone and the user told so: its drive failing now says nothing new.
  if (_fileLost) return;
  const bool diskFull = platform::fs::IsDiskFull(error);
  _writeFailure = diskFull ? WriteFailure::DiskFull : WriteFailure::Other;
  if (!diskFull) RememberFailedDrive();
  if (diskFull) {
    // The tip the disk watch shows on a full disk; it stops the recording
    // by itself, as the request below does when no tip window listens.
    _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordingDiskSpaceLess1G));
    TLOG(1) << "AsyncEmit MvpType::Model_View_ShowRecorderTipWindow"
            << " | argument:TavixRecorderTipsStates::RecordingDiskSpaceLess1G";
  }
  if (askForStop) _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(SaveWithoutAsking));
}

void RecorderWorker::TellDriveTooSlow(std::size_t bytesWaiting) {
  TLOG(3) << "the drive cannot keep up with the recording, the recording stops | bytes waiting:"
          << bytesWaiting;
  PostUserNotice(_port, UserNotice::RecordingDriveTooSlow);
  // Stopped as the user stops it: what reached the drive is offered.
  if (_isRecording) _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
}

void RecorderWorker::TellSavedShort(const std::string& path) {
  const std::uint64_t leftOut = _statistics.fileBytesLeftOut;
  if (leftOut == 0) return;
  const double recorded = static_cast<double>(_statistics.recordedMs.load()) / 1000.0;
  std::optional<double> saved;
  if (const auto native = platform::fs::ToNativePath(path)) {
    const auto until = std::chrono::steady_clock::now() + kSavedLengthReadWait;
    const auto answer = Drive().Call<std::optional<double>>(
        path, "read the recording's length", [file = *native] { return ReadTsFileSeconds(file); },
        [until] { return std::chrono::steady_clock::now() >= until; });
    if (answer) saved = *answer.value;
  }
  if (!saved) {
    const auto written = static_cast<double>(_statistics.fileBytesWritten.load());
    saved = recorded * written / (written + static_cast<double>(leftOut));
    TLOG(2) << "the recording's file could not be read back, its length is judged from its bytes";
  }
  // Never more saved than recorded, nor as much when a part is missing.
  RecordingSavedShort savedShort;
  savedShort._recordedSeconds = static_cast<std::int64_t>(std::ceil(recorded));
  savedShort._savedSeconds =
      std::min(static_cast<std::int64_t>(std::floor(*saved)), savedShort._recordedSeconds);
  TLOG(1) << "Emit:" << MvpTypeName(Model_View_SetSavedShort)
          << " | saved s:" << savedShort._savedSeconds
          << " | recorded s:" << savedShort._recordedSeconds << " | bytes left out:" << leftOut;
  Emit(Model_View_SetSavedShort, mvp::any(savedShort));
}

void RecorderWorker::TellOfWriteFailure() {
  const WriteFailure failure = _writeFailure.exchange(WriteFailure::None);
  if (failure == WriteFailure::None || _fileLost) return;
  const FailedFile file = _failedFile.load();
  if (failure == WriteFailure::DiskFull) {
    switch (file) {
      case FailedFile::Kept:
        TellWhenFree(UserNotice::DiskFullRecordingKept);
        break;
      case FailedFile::Removed:
        TellWhenFree(UserNotice::DiskFullNothingRecorded);
        break;
      case FailedFile::Unknown:
        // Neither kept nor nothing recorded can be said of a file not seen.
        TellWhenFree(UserNotice::DiskFullRecordingStopped);
        break;
    }
    return;
  }
  // A drive that failed keeps what it keeps, whatever its file showed a
  // moment ago: only a file found to hold nothing is told as such.
  TellWhenFree(file == FailedFile::Removed ? UserNotice::WriteFailedNothingRecorded
                                           : UserNotice::WriteFailedRecordingStopped);
}

void RecorderWorker::DisposeOfFailedFile(const std::string& path, bool setUpFailed) {
  _failedFile = FailedFile::Unknown;
  // A failing drive may stop answering after its error: the stop that waits
  // for this thread is bounded by the drive's progress.
  const auto answer = Drive().Call<FailedFile>(
      path, "dispose of the failed recording's file",
      [path, setUpFailed] { return DisposeOnItsDrive(path, setUpFailed); });
  if (!answer) {
    TLOG(2) << "the drive of the failed recording's file does not answer, the file is left as "
               "it is: "
            << path;
    return;
  }
  _failedFile = *answer.value;
}

RecorderWorker::FailedFile RecorderWorker::DisposeOnItsDrive(const std::string& path,
                                                             bool setUpFailed) {
  const auto size = platform::fs::FileSize(path);
  if (!size) {
    TLOG(2) << "the size of the failed recording's file cannot be read, it is left as it is: "
            << path;
    return FailedFile::Unknown;
  }
  // A file cut inside the stream's first packets holds nothing to save and
  // would never be offered: it goes, and the user hears nothing was recorded.
  // One whose start cannot be read back (a failing drive) may hold all of
  // it: it stays as it is for the next start to find.
  const auto native = platform::fs::ToNativePath(path);
  const TsFileHead head = native ? ReadTsFileHead(*native) : TsFileHead::Unreadable;
  if (!setUpFailed && head == TsFileHead::Unreadable) {
    TLOG(2) << "the start of the failed recording's file cannot be read, it is left as it is: "
            << path << " | bytes:" << *size;
    return FailedFile::Unknown;
  }
  if (!setUpFailed && head == TsFileHead::Stream) {
    TLOG(2) << "the file of the failed recording is kept: " << path << " | bytes:" << *size;
    return FailedFile::Kept;
  }
  const bool removed = platform::fs::RemoveFile(path);
  TLOG(2) << "the file of the failed recording is removed: " << path << " | bytes:" << *size
          << " | return:" << removed;
  return removed ? FailedFile::Removed : FailedFile::Unknown;
}

void RecorderWorker::OnMVPStopRecorder(mvp::any value) {
  const auto* option = mvp::any_cast<StopRecorderOptions>(&value);
  if (option == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  StopRecording(*option, true);
}

void RecorderWorker::StopRecording(int option, bool sendMessages) {
  std::lock_guard<std::mutex> lock(_stopMutex);
  if (!_isRecording) return;
  _isStopping = true;
  _quietStop = !sendMessages;
  _stopBegan = std::chrono::steady_clock::now().time_since_epoch().count();
  struct StopEnds {
    std::atomic<bool>& stopping;
    ~StopEnds() { stopping = false; }
  } stopEnds{_isStopping};
  TLOG(1) << "StopDo------------------------------";
  _isRecording = false;
  TLOG(1) << "StopDo------------------------------";
  StopFlag();
  TLOG(1) << "StopDo------------------------------";
  if (_recordThread.joinable()) _recordThread.join();
  std::string path;
  RecordingFile ended;
  {
    // The watch's reports end with the recording: one that came before
    // this is in what the stop decides below, one that comes after is not
    // about a running recording.
    std::lock_guard<std::mutex> fileLock(_fileMutex);
    if (_recordingFile._place) path = _recordingFile._place->Path();
    std::swap(ended, _recordingFile);
  }
  // Its descriptor may be the file's last: closed on the drive's thread.
  if (ended._place) Drive().LetGoOnTheDrive(path, std::move(ended._place));
  LogStatistics();
  if (sendMessages) {
    TLOG(1) << "StopDo------------------------------";
    Emit(Model_View_StopRecordingTimer, mvp::any(nullptr));
    Emit(Model_Model_StopHDDWatch, mvp::any(nullptr));
    Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStopRecorder));
    Emit(Model_Model_StopMonitoringMicrophone, mvp::any(nullptr));
    TLOG(1) << "StopDo------------------------------";
    if (_recordingFailed) {
      // A file that could not be written whole is no recording to save.
      TLOG(3) << "recording failed, the file is not saved.";
      TellOfWriteFailure();
    } else if (option == AskToSave) {
      TellSavedShort(path);
      Emit(Model_View_ShowRecorderTipWindow, mvp::any(RecordComplete));
    } else if (option == SaveWithoutAsking) {
      MovieConvertOptions convert;
      convert._policy = MovieConvertOptions::ConvertFiles;
      convert._showAnimation = false;
      convert._showSaveComplete = false;
      _port.Post(ViewModel_Model_SetProcessMoviePolicy, mvp::any(convert));
    }
  } else {
    TLOG(1) << "recording stopped at shutdown.";
  }
  TLOG(1) << "StopDo------------------------------";
  FreeAfterStop(sendMessages);
}

void RecorderWorker::TellWhenFree(UserNotice notice) {
  {
    std::lock_guard<std::mutex> lock(_noticeMutex);
    // A failure during the recording asks for its stop: told once that
    // stop has freed the recorder, so a start the user asks for at once is
    // judged, not refused.
    if (_isStopping || _isRecording) {
      _noticesAfterStop.push_back(notice);
      return;
    }
  }
  PostUserNotice(_port, notice);
}

void RecorderWorker::FreeAfterStop(bool sendMessages) {
  _isRecording = false;
  std::vector<UserNotice> notices;
  {
    std::lock_guard<std::mutex> lock(_noticeMutex);
    _isStopping = false;
    notices.swap(_noticesAfterStop);
  }
  if (!sendMessages) return;
  for (UserNotice notice : notices) PostUserNotice(_port, notice);
}

// One line a recording, for support and for timing whole recordings.
void RecorderWorker::LogStatistics() const {
  TLOG(1) << "recording statistics | frames captured:" << _statistics.framesCaptured.load()
          << " encoded:" << _statistics.framesEncoded.load()
          << " written:" << _statistics.videoSamplesWritten.load()
          << " dropped:" << _statistics.framesDropped.load()
          << " of them while the writer held the encoder:"
          << _statistics.framesDroppedWriterHeld.load()
          << " | AAC frames written:" << _statistics.audioFramesWritten.load()
          << " before the first picture:" << _statistics.audioFramesBeforePicture.load()
          << " | sound blocks dropped:" << _statistics.soundBlocksDropped.load()
          << " lost ms:" << _statistics.soundMicrosecondsLost.load() / 1000
          << " gaps filled ms:" << _statistics.soundGapMicroseconds.load() / 1000
          << " surplus dropped ms:" << _statistics.soundSurplusMicroseconds.load() / 1000
          << " | first picture after ms:" << _statistics.firstPictureMs.load()
          << " | failed captures:" << _statistics.captureFailures.load()
          << " | file bytes written:" << _statistics.fileBytesWritten.load()
          << " most waiting for the drive:" << _statistics.fileBytesWaitingAtMost.load()
          << " longest write ms:" << _statistics.longestFileWriteMs.load();
}

void RecorderWorker::OnMVPSetRecordOptions(mvp::any value) {
  const auto* options = mvp::any_cast<RecordOptions>(&value);
  if (options == nullptr) {
    TLOG(3) << "type error\xEF\xBC\x9A" << mvp::held_type_name(value);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(_optionsMutex);
    _options = *options;
  }
  TLOG(1) << "set record options | _useDefaultMic:" << (options->_useDefaultMic ? 1 : 0)
          << " | _options._micName:" << WideToAnsi(options->_micName);
}

void RecorderWorker::OnMVPSetFilterWindow(mvp::any value) {
  const auto* handle = mvp::any_cast<NativeWindowHandle>(&value);
  if (handle == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  _filterWindow = *handle;
  TLOG(1) << "set filter window handle:" << reinterpret_cast<const void*>(*handle);
}

bool RecorderWorker::MicrophoneSilentTooLong(std::int64_t nowSeconds,
                                             std::int64_t lastDataSeconds) {
  return nowSeconds - lastDataSeconds > 2;
}

void RecorderWorker::ResetStatistics() {
  _statistics.framesCaptured = 0;
  _statistics.framesDropped = 0;
  _statistics.framesDroppedWriterHeld = 0;
  _statistics.captureFailures = 0;
  _statistics.framesEncoded = 0;
  _statistics.videoSamplesWritten = 0;
  _statistics.audioFramesWritten = 0;
  _statistics.soundBlocksDropped = 0;
  _statistics.soundMicrosecondsLost = 0;
  _statistics.soundGapMicroseconds = 0;
  _statistics.soundSurplusMicroseconds = 0;
  _statistics.firstPictureMs = -1;
  _statistics.audioFramesBeforePicture = 0;
  _statistics.fileBytesWritten = 0;
  _statistics.fileBytesWaitingAtMost = 0;
  _statistics.longestFileWriteMs = 0;
  _statistics.fileBytesLeftOut = 0;
  _statistics.recordedMs = 0;
}
