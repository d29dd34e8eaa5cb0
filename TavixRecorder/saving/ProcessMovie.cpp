#include "saving/ProcessMovie.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "hub/RecordingsDrive.h"
#include "hub/UserNotice.h"
#include "platform/fs/new_file.h"
#include "platform/fs/output_file.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "platform/process/process.h"
#include "settings/Tools.h"

namespace {

// The converter may read anything that looks like an option or a protocol
// ("-x", "http:", "concat:"); a Linux absolute path is read as a plain file.
std::optional<std::string> AbsoluteNativePath(const std::string& path) {
  const auto native = platform::fs::ToNativePath(path);
  if (!native || native->empty()) return std::nullopt;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(*native, error);
  if (error) return std::nullopt;
  return absolute.string();
}

QString FileArgument(const std::string& nativePath) {
  return QFile::decodeName(nativePath.c_str());
}

// The converter writes the MP4 to a descriptor it inherits, the one
// descriptor of the program it gets besides its standard channels.
class ConverterProcess : public QProcess {
 public:
  explicit ConverterProcess(int outputDescriptor) : _outputDescriptor(outputDescriptor) {}

 protected:
  void setupChildProcess() override { platform::process::InheritDescriptor(_outputDescriptor); }

 private:
  const int _outputDescriptor;
};

const char* ExitStatusName(QProcess::ExitStatus status) {
  return status == QProcess::NormalExit ? "NormalExit" : "CrashExit";
}

bool RanOutOfSpace(const QString& output) {
  return output.indexOf(QStringLiteral("No space left on device")) > 0;
}

// Logs what the converter's output tells about a failure; the log only.
bool RejectedAsInvalidData(const QString& output) {
  return output.indexOf(QStringLiteral("Invalid data found when processing input")) > 0;
}

void DiagnoseOutput(const QString& output, const std::string& tsPath, const std::string& mp4Path) {
  if (output.indexOf(QStringLiteral("Overwrite")) > 0) {
    TLOG(1) << "target MP4 file exist.Path:" << mp4Path;
  } else if (output.indexOf(QStringLiteral("No such file or directory")) > 0) {
    TLOG(1) << "source TS file not exist.Path:" << tsPath;
  } else if (RejectedAsInvalidData(output)) {
    TLOG(1) << "source TS file error.Path:" << tsPath;
  }
}

bool RemoveWithLog(const std::string& shownPath, const std::string& nativePath) {
  std::error_code error;
  const bool removed = std::filesystem::remove(nativePath, error);
  if (error) {
    TLOG(3) << "remove error."
            << " | error_code message:" << error.message() << " | value:" << error.value();
    return false;
  }
  TLOG(1) << "remove file:" << shownPath << " | return:" << removed;
  return removed;
}

// A recording the converter cannot convert would be offered at every start;
// it is kept under another name for whoever looks into it, never over a file
// already at that name.
void SetAsideUnconvertible(const std::string& tsPath) {
  std::error_code error;
  const auto badPath = platform::fs::PlaceUnderFreeName(
      tsPath + ".bad", ".ts.bad",
      [&tsPath](const std::string& candidate, std::error_code* renameError) {
        return platform::fs::RenameNoReplace(tsPath, candidate, renameError);
      },
      &error);
  if (!badPath) {
    TLOG(3) << "the unconvertible TS file stays.Path:" << tsPath << " | error:" << error.message();
    return;
  }
  TLOG(2) << "the converter cannot convert the TS file; kept as " << *badPath;
}

}  // namespace

struct ProcessMovie::ConverterOutcome {
  bool started = false;
  bool finished = false;
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  QString output;
  // Ended because its drive stopped answering it.
  bool driveSilent = false;

  bool Succeeded() const {
    return started && finished && exitStatus == QProcess::NormalExit && exitCode == 0;
  }
};

bool ProcessMovie::RejectedByTheConverter(const ConverterOutcome& outcome,
                                          const std::string& outputName) {
  // The converter names a file it fails on first: "<name>: <reason>".
  return outcome.finished && !outcome.Succeeded() &&
         outcome.output.indexOf(QString::fromStdString(outputName + ":")) < 0;
}

ProcessMovie::ProcessMovie(std::shared_ptr<MvpManager> mvpManager, ProcessMovieOptions options)
    : _mvpManager(std::move(mvpManager)),
      _options(std::move(options)),
      _port(_mvpManager, _options.post) {
  if (_options.convertToolPath.empty()) _options.convertToolPath = GetConvertToolPath();
  if (!_options.syncFile) {
    _options.syncFile = [](const platform::fs::HeldNewFile& file, std::error_code* error) {
      return file.Sync(error);
    };
  }
  if (!_options.syncFolder) _options.syncFolder = platform::fs::SyncFolder;
}


ProcessMovie::~ProcessMovie() { StopAtShutdown(); }

void ProcessMovie::StopAtShutdown() {
  _stopping = true;
  if (_convertQueue) _convertQueue->Stop();
  std::lock_guard<std::mutex> lock(_threadMutex);
  if (_convertThread.joinable()) _convertThread.join();
}

void ProcessMovie::Start() {
  _mvpManager->_presenter->Subscribe(Model_Model_SetProcessMovieData,
                                     [this](mvp::any value) { OnMVPSetProcessMovieData(value); });
  _convertQueue = _mvpManager->_presenter->NewWaitingQueue();
  _mvpManager->_presenter->Subscribe(ViewModel_Model_SetProcessMoviePolicy, [this](mvp::any value) {
    const auto* options = mvp::any_cast<MovieConvertOptions>(&value);
    // A convert policy may wait for the running conversion, but its files
    // are the ones pending now: a recording that starts meanwhile replaces
    // the list with the file it is writing. A delete policy runs at once.
    if (options != nullptr && options->_policy == MovieConvertOptions::ConvertFiles) {
      _convertQueue->Post([this, files = TakeFilesToConvert(), convert = *options]() mutable {
        StartConversion(std::move(files), convert);
      });
    } else {
      OnMVPSetProcessMoviePolicy(value);
    }
  });
  TLOG(1) << "连接ProcessMovie";
}

void ProcessMovie::OnMVPSetProcessMovieData(mvp::any value) {
  const auto* container = mvp::any_cast<MovieMetaDataContainer>(&value);
  if (container == nullptr) {
    TLOG(3) << "Arg Error | ArgTypeId:" << mvp::held_type_name(value);
    return;
  }
  // A running conversion took its own files when it started, so the list can
  // be replaced at once.
  std::lock_guard<std::mutex> lock(_pendingMutex);
  _pending = *container;
}

void ProcessMovie::OnMVPSetProcessMoviePolicy(mvp::any value) {
  const auto* options = mvp::any_cast<MovieConvertOptions>(&value);
  if (options == nullptr) {
    TLOG(3) << "MVP参数错误，错误参数为:" << mvp::held_type_name(value);
    return;
  }
  if (options->_policy == MovieConvertOptions::ConvertFiles) {
    StartConversion(TakeFilesToConvert(), *options);
  } else if (options->_policy == MovieConvertOptions::DeleteFiles) {
    DeletePendingFiles();
  }
}

MovieMetaDataContainer ProcessMovie::TakeFilesToConvert() {
  TLOG(1) << "用户选择转换文件";
  MovieMetaDataContainer files;
  std::lock_guard<std::mutex> lock(_pendingMutex);
  std::swap(files, _pending);
  return files;
}

void ProcessMovie::StartConversion(MovieMetaDataContainer files,
                                   const MovieConvertOptions& options) {
  std::lock_guard<std::mutex> lock(_threadMutex);
  if (_stopping) return;
  if (_convertThread.joinable()) _convertThread.join();
  _convertThread = std::thread(&ProcessMovie::ConvertWork, this, std::move(files),
                               options._showAnimation, options._showSaveComplete);
  TLOG(1) << "启动转换视频线程.Thread ID:" << _convertThread.get_id();
}

void ProcessMovie::DeletePendingFiles() {
  // Files of a running conversion are no longer pending and are not touched.
  // Taken out of the pending ones before the drive is asked: a drive that
  // does not answer must not hold those who hand in new ones.
  MovieMetaDataContainer deleted;
  {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    std::swap(deleted, _pending);
  }
  TLOG(1) << "用户选择删除文件，共有文件对数量:" << deleted._tsFilePaths.size();
  for (const auto& path : deleted._tsFilePaths) {
    const bool removed = OnTheDrive<bool>(path, "remove a recording", [path] {
                           return platform::fs::RemoveFile(path);
                         }).value_or(false);
    TLOG(1) << "删除文件:" << path << " | return:" << removed;
  }
  TLOG(1) << "删除文件完成";
}

void ProcessMovie::ConvertWork(MovieMetaDataContainer files, bool showAnimation,
                               bool showSaveComplete) {
  const std::vector<std::string>& tsFilePaths = files._tsFilePaths;
  if (showAnimation) {
    _port.Post(Model_View_ShowAnimation, mvp::any(true));
    TLOG(1) << "非静默转换视频.AsyncEmit:MvpType::Model_View_ShowAnimation | argument:true";
  }
  TLOG(1) << "Start Conversion Task.Number of conversions required:" << tsFilePaths.size();

  std::size_t failures = 0;
  std::size_t failuresToTell = 0;
  std::size_t gone = 0;
  std::size_t keptUnnamed = 0;
  std::size_t notAnswered = 0;
  bool noRoom = false;
  for (const auto& tsPath : tsFilePaths) {
    if (_stopping) {
      TLOG(2) << "conversion ends before this file; the TS file stays.Path:" << tsPath;
      ++failures;
      continue;
    }
    std::string mp4Path;
    // A drive that did not answer is asked nothing more: each further call
    // would wait as long again.
    const FileResult result = notAnswered > 0 ? FileResult::DriveNotAnswering
                                              : ConvertOne(tsPath, files._leftovers, &mp4Path);
    if (result == FileResult::DriveNotAnswering) {
      TLOG(2) << "the drive does not answer; the TS file stays.Path:" << tsPath;
      ++failures;
      if (!_stopping) ++notAnswered;
      _port.Emit(ViewModel_Model_ReportRecordingStop,
                 mvp::any(Property_FileSize{FormatSizeInMB(0)}));
      continue;
    }
    if (result == FileResult::KeptUnnamed) {
      // Reported where it is, but not as saved under its name.
      ++failures;
      ++keptUnnamed;
    } else if (result != FileResult::Saved) {
      ++failures;
      // A converter ended by the program's own end is no failure to tell.
      if (!_stopping) {
        ++failuresToTell;
        if (result == FileResult::Gone) ++gone;
      }
      if (result == FileResult::NoRoom) noRoom = true;
      // No saved file to report; the stop's usage event gets a true size.
      _port.Emit(ViewModel_Model_ReportRecordingStop,
                 mvp::any(Property_FileSize{FormatSizeInMB(0)}));
      continue;
    }
    _port.Emit(Model_Model_ReportSaveRecordPlace, mvp::any(mp4Path));
    const auto native = AbsoluteNativePath(mp4Path);
    std::optional<std::uint64_t> size;
    if (native) {
      size = OnTheDrive<std::optional<std::uint64_t>>(
                 *native, "the saved MP4's size",
                 [path = *native]() -> std::optional<std::uint64_t> {
                   std::error_code error;
                   const auto bytes = std::filesystem::file_size(path, error);
                   if (error) return std::nullopt;
                   return bytes;
                 })
                 .value_or(std::nullopt);
    }
    if (!size) TLOG(2) << "get file size failed,set size = 0";
    const std::string sizeText = FormatSizeInMB(size.value_or(0));
    _port.Emit(Model_Model_ReportSaveRecorded, mvp::any(sizeText));
    _port.Emit(ViewModel_Model_ReportRecordingStop, mvp::any(Property_FileSize{sizeText}));
  }

  if (showAnimation) {
    _port.Post(Model_View_CloseAnimation, mvp::any(std::nullptr_t{}));
    TLOG(1) << "AsyncEmit MvpType::Model_View_CloseAnimation | argument:nullptr";
  }
  if (showSaveComplete) {
    if (failures == 0) {
      _port.Post(Model_View_ShowRecorderTipWindow, mvp::any(RecordSaveComplete));
      TLOG(1) << "Emit MvpType::Model_View_ShowRecorderTipWindow | "
                 "argument:TavixRecorderTipsStates::RecordSaveComplete";
    } else {
      TLOG(2) << "not every recording was saved (" << failures << " of " << tsFilePaths.size()
              << " kept as TS); the saved tip is not shown";
    }
  }
  // Each notice tells only what is true of its files: one that is gone is
  // never said to stay.
  if (failuresToTell > gone) {
    PostUserNotice(_port, noRoom ? UserNotice::NoRoomToSave : UserNotice::RecordingNotSaved);
  }
  if (gone > 0) PostUserNotice(_port, UserNotice::RecordingFileGone);
  if (keptUnnamed > 0) PostUserNotice(_port, UserNotice::RecordingKeptUnnamed);
  if (notAnswered > 0) PostUserNotice(_port, UserNotice::SaveDriveNotAnswering);
  TLOG(1) << "Cleaning meta data containers.Conversion task complete.";
  _port.Emit(ViewModel_Model_ReportRecordingStop, mvp::any(std::nullptr_t{}));
}

RecordingsDrive& ProcessMovie::Drive() const {
  return _options.drive != nullptr ? *_options.drive : RecordingsDrive::Instance();
}

template <class T>
std::optional<T> ProcessMovie::OnTheDrive(const std::string& path, const char* what,
                                          std::function<T()> call) {
  auto answer = Drive().Call<T>(path, what, std::move(call), [this] { return _stopping.load(); });
  if (answer) return std::move(answer.value);
  if (answer.outcome == RecordingsDrive::Outcome::kGivenUp) {
    TLOG(2) << "the program ends; not waited for: " << what << " | path:" << path;
  } else {
    TLOG(3) << "the drive does not answer: " << what << " | path:" << path;
  }
  return std::nullopt;
}

std::optional<bool> ProcessMovie::SyncOnTheDrive(const std::string& path, const std::string& what,
                                                 std::function<bool(std::error_code*)> sync,
                                                 std::error_code* failure) {
  struct Synced {
    bool done = false;
    std::error_code error;
  };
  const auto began = std::chrono::steady_clock::now();
  const auto synced = OnTheDrive<Synced>(path, "sync", [sync = std::move(sync)] {
    Synced result;
    result.done = sync(&result.error);
    return result;
  });
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
  if (!synced) {
    TLOG(3) << "sync " << (_stopping ? "given up" : "not answering") << ": " << what
            << " | waited ms:" << tookMs;
    return std::nullopt;
  }
  if (failure != nullptr) *failure = synced->done ? std::error_code() : synced->error;
  if (synced->done) {
    TLOG(1) << "synced to the drive: " << what << " | ms:" << tookMs;
  } else {
    TLOG(3) << "sync failed: " << what << " | error:" << synced->error.message()
            << " | value:" << synced->error.value();
  }
  return synced->done;
}

void ProcessMovie::LetGo(const std::shared_ptr<platform::fs::HeldNewFile>& output,
                         const std::string& nativeFolder) {
  const auto closed = Drive().Call<bool>(
      nativeFolder, "close the converter's file",
      [output] {
        output->Close();
        return true;
      },
      [this] { return _stopping.load(); });
  // A call still under way keeps its own share of the file and closes it
  // when the drive lets it go.
  if (!closed) output->Abandon();
}

std::optional<bool> ProcessMovie::RoomToConvert(const std::string& tsPath,
                                                const std::string& nativeTs,
                                                std::uint64_t tsBytes) {
  const std::string folder = platform::fs::ParentPath(tsPath);
  std::function<std::optional<std::uint64_t>(const std::string&)> freeBytes = _options.freeBytes;
  if (!freeBytes) freeBytes = platform::fs::FreeBytesAvailable;
  const auto free = OnTheDrive<std::optional<std::uint64_t>>(
      nativeTs, "free space", [freeBytes, folder] { return freeBytes(folder); });
  if (!free) return std::nullopt;
  // An unknown room leaves the judgement to the converter.
  if (!*free || **free >= tsBytes) return true;
  TLOG(2) << "not enough free space to convert, the TS file stays.Path:" << tsPath
          << " | TS bytes:" << tsBytes << " | free bytes:" << **free;
  return false;
}

namespace {
// Runs its action when the scope is left, however it is left.
template <class Action>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Action action) : _action(std::move(action)) {}
  ~AtScopeEnd() { _action(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Action _action;
};
}  // namespace

ProcessMovie::FileResult ProcessMovie::ConvertOne(const std::string& tsPath, bool leftover,
                                                  std::string* savedPath) {
  const std::string mp4Path = Mp4PathFor(tsPath);
  const auto nativeTs = AbsoluteNativePath(tsPath);
  const auto nativeMp4 = AbsoluteNativePath(mp4Path);
  if (!nativeTs || !nativeMp4) {
    TLOG(3) << "convert ts file failed: the folder does not exist here.Path:" << tsPath;
    return FileResult::Failed;
  }
  // A recording under the MP4's name would only be copied onto itself.
  if (*nativeTs == *nativeMp4) {
    TLOG(3) << "convert ts file failed: the recording already has the MP4 name.Path:" << tsPath;
    return FileResult::Failed;
  }
  const std::string nativeFolder = std::filesystem::path(*nativeTs).parent_path().string();
  const auto tsSize = [this, &tsPath, &nativeTs] {
    return OnTheDrive<std::optional<std::uint64_t>>(
        *nativeTs, "the recording's size", [tsPath] { return platform::fs::FileSize(tsPath); });
  };
  const auto tsBytes = tsSize();
  if (!tsBytes) return FileResult::DriveNotAnswering;
  if (!*tsBytes) {
    TLOG(3) << "convert ts file failed: the TS file is no longer there.Path:" << tsPath;
    return FileResult::Gone;
  }
  const auto room = RoomToConvert(tsPath, *nativeTs, **tsBytes);
  if (!room) return FileResult::DriveNotAnswering;
  if (!*room) return FileResult::NoRoom;

  // The converter writes beside the final name, so that a conversion cut
  // off never leaves a part of an MP4 under a recording's name (the next
  // start removes it), and a file already at the final name is never
  // replaced. The converter reaches the file through its descriptor, not
  // its name: what anyone puts at the name meanwhile is never written.
  // Shared with the calls on its drive, which may outlive the wait for
  // them: closing it may wait on the drive too, so only the drive's own
  // thread closes it.
  const auto output = std::make_shared<platform::fs::HeldNewFile>();
  const AtScopeEnd letGo([this, &output, &nativeFolder] { LetGo(output, nativeFolder); });
  struct Made {
    bool made = false;
    std::error_code error;
  };
  const auto made = OnTheDrive<Made>(nativeFolder, "make the MP4's file",
                                     [output, path = mp4Path + ".part"] {
                                       Made result;
                                       result.made = output->Create(
                                           path, kConversionTemporaryExtension, &result.error);
                                       return result;
                                     });
  if (!made) return FileResult::DriveNotAnswering;
  if (!made->made) {
    TLOG(3) << "convert ts file failed: no file for the MP4 could be made beside "
            << mp4Path << " | error:" << made->error.message();
    return FileResult::Failed;
  }

  // The converter's output names its file so, also once it is closed.
  const std::string childName = output->NameForChild();
  // Packets the demuxer finds damaged (a corrupted stretch of the file) are
  // dropped instead of ending the whole conversion. "-y": the output is the
  // file just made for it, which the converter would otherwise ask about.
  const QStringList arguments{QStringLiteral("-y"),
                              QStringLiteral("-fflags"),
                              QStringLiteral("+discardcorrupt"),
                              QStringLiteral("-i"),
                              FileArgument(*nativeTs),
                              QStringLiteral("-codec"),
                              QStringLiteral("copy"),
                              QStringLiteral("-f"),
                              QStringLiteral("mp4"),
                              FileArgument(childName)};
  TLOG(1) << "do ffmpeg convert:" << WideToUtf8(_options.convertToolPath)
          << " | 命令行参数:" << arguments.join(QLatin1Char(' ')).toStdString()
          << " | MP4 written as " << output->path();

  const ConverterOutcome outcome = RunConverter(arguments, FinishLimitFor(**tsBytes),
                                                output->descriptor(), nativeFolder);
  TLOG(1) << "ffmpeg.exe output:\n[" << outcome.output.toStdString() << "]";
  DiagnoseOutput(outcome.output, tsPath, mp4Path);
  TLOG(1) << "exit code:" << outcome.exitCode
          << " | exit status:" << ExitStatusName(outcome.exitStatus);
  if (outcome.driveSilent) return FileResult::DriveNotAnswering;

  const auto written = OnTheDrive<std::optional<std::uint64_t>>(
      nativeFolder, "the MP4's size", [output] { return output->Size(); });
  if (!written) return FileResult::DriveNotAnswering;
  // A converter that claims success without leaving a file must not cost
  // the recording.
  const bool converted = outcome.Succeeded() && written->value_or(0) > 0;
  bool syncFoundNoRoom = false;
  if (converted) {
    const FileResult result =
        PutOnTheDrive(output, nativeFolder, tsPath, *nativeTs, mp4Path, savedPath);
    // A failure leaves the drive as the conversion found it.
    if (result != FileResult::Failed && result != FileResult::NoRoom) return result;
    syncFoundNoRoom = result == FileResult::NoRoom;
  } else if (outcome.Succeeded()) {
    TLOG(3) << "the converter wrote no MP4 file.Path:" << mp4Path;
  }
  TLOG(2) << "convert ts file failed.delete mp4 file";
  const auto removed = OnTheDrive<bool>(nativeFolder, "remove the unfinished MP4", [output] {
    output->Close();
    return output->Remove();
  });
  if (!removed) return FileResult::DriveNotAnswering;
  TLOG(1) << "remove file:" << output->path() << " | return:" << *removed;
  const auto tsLeft = tsSize();
  if (!tsLeft) return FileResult::DriveNotAnswering;
  if (!*tsLeft) {
    TLOG(3) << "the TS file went during the conversion.Path:" << tsPath;
    return FileResult::Gone;
  }
  const bool noRoom = syncFoundNoRoom || RanOutOfSpace(outcome.output);
  // Only the converter's own judgement of the recording sets it aside: a
  // leftover it rejects again would come back at every start, and a fresh
  // one it cannot read at all never converts. A lack of room, the
  // program's own end, or an output the converter could not open or write
  // is no judgement of the recording.
  const bool rejected =
      !noRoom && !_stopping && RejectedByTheConverter(outcome, childName);
  if (rejected && (leftover || RejectedAsInvalidData(outcome.output))) {
    const auto setAside = OnTheDrive<bool>(*nativeTs, "set the recording aside", [tsPath] {
      SetAsideUnconvertible(tsPath);
      return true;
    });
    if (!setAside) return FileResult::DriveNotAnswering;
  }
  return noRoom ? FileResult::NoRoom : FileResult::Failed;
}

ProcessMovie::FileResult ProcessMovie::PutOnTheDrive(
    const std::shared_ptr<platform::fs::HeldNewFile>& output, const std::string& nativeFolder,
    const std::string& tsPath, const std::string& nativeTs, const std::string& mp4Path,
    std::string* savedPath) {
  const auto syncFolder = [this, &nativeFolder](const std::string& what) {
    return SyncOnTheDrive(
        nativeFolder, what,
        [sync = _options.syncFolder, folder = nativeFolder](std::error_code* error) {
          return sync(folder, error);
        },
        nullptr);
  };

  // Write, sync, rename, sync the folder, and only then remove the TS file:
  // a drive that writes names and bytes in its own order (FAT and exFAT
  // mounted by the kernel) could otherwise keep the MP4's name without its
  // bytes, or lose the TS file before the MP4 is whole on it.
  std::error_code bytesError;
  const auto bytes = SyncOnTheDrive(
      nativeFolder, "the MP4's bytes " + output->path(),
      [sync = _options.syncFile, output](std::error_code* error) { return sync(*output, error); },
      &bytesError);
  if (!bytes) return FileResult::DriveNotAnswering;
  // Room on the drive may be taken only when the bytes go there.
  if (!*bytes) return platform::fs::IsDiskFull(bytesError) ? FileResult::NoRoom : FileResult::Failed;

  // Closed before its temporary name goes: a drive served by a program
  // keeps a removed name of an open file as a hidden file of its own, which
  // a stick pulled out then keeps beside the MP4.
  if (!OnTheDrive<bool>(nativeFolder, "close the MP4", [output] {
        output->Close();
        return true;
      })) {
    return FileResult::DriveNotAnswering;
  }
  struct Named {
    std::optional<std::string> saved;
    std::error_code error;
    bool stillAtItsPath = false;
  };
  const auto named = OnTheDrive<Named>(nativeFolder, "name the MP4", [output, mp4Path] {
    Named result;
    result.saved = output->MoveToFreeName(mp4Path, kMp4Extension, &result.error);
    if (!result.saved) result.stillAtItsPath = output->StillAtItsPath();
    return result;
  });
  if (!named) return FileResult::DriveNotAnswering;
  if (!named->saved) {
    TLOG(3) << "the MP4 could not be given its name: " << mp4Path
            << " | error:" << named->error.message();
    // A whole MP4 is never thrown away: it stays under its temporary name
    // and takes the TS file's place. Left beside it, the TS would be
    // offered again, and the next start would remove the MP4 as the
    // unfinished file of a conversion cut off.
    if (!named->stillAtItsPath) return FileResult::Failed;
  }
  const auto name = syncFolder("the folder of " + output->path());
  if (!name) return FileResult::DriveNotAnswering;
  if (!*name) return FileResult::Failed;

  if (named->saved) {
    if (*named->saved != mp4Path) {
      TLOG(2) << "the file name is taken, it stays as it is: " << mp4Path
              << " | the recording is saved as " << *named->saved;
    }
    TLOG(1) << "convert ts file finish.delete ts file.";
  } else {
    TLOG(2) << "the recording is kept as " << output->path();
  }
  *savedPath = output->path();
  // The MP4 is on the drive whatever the drive does from here; the removal
  // and its sync only keep a stick pulled out once the user is told from
  // offering the recording again.
  OnTheDrive<bool>(nativeTs, "remove the converted TS",
                   [tsPath, nativeTs] { return RemoveWithLog(tsPath, nativeTs); });
  syncFolder("the folder without " + tsPath);
  return named->saved ? FileResult::Saved : FileResult::KeptUnnamed;
}

ProcessMovie::ConverterOutcome ProcessMovie::RunConverter(const QStringList& arguments,
                                                          std::chrono::milliseconds limit,
                                                          int outputDescriptor,
                                                          const std::string& nativeFolder) {
  ConverterOutcome outcome;
  const auto program = platform::process::ResolveProgram(WideToUtf8(_options.convertToolPath));
  if (!program) {
    TLOG(3) << "waitForStarted failed: no converter at " << WideToUtf8(_options.convertToolPath);
    return outcome;
  }

  // Let go, never destroyed, when it outlives its end: destroying it would
  // wait for it, and a converter inside a call to a drive that does not
  // answer may not end until the drive does.
  auto process = std::make_unique<ConverterProcess>(outputDescriptor);
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(QFile::decodeName(program->c_str()), arguments, QIODevice::ReadWrite);
  outcome.started = process->waitForStarted(static_cast<int>(_options.startWait.count()));
  if (!outcome.started) {
    TLOG(3) << "waitForStarted failed:timeout(10s)"
            << " | " << process->errorString().toStdString();
  } else {
    process->closeWriteChannel();
    // The converter works while it reads and writes; a drive that holds it
    // stops its counts as it stops its own.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<std::uint64_t> lastMoved;
    RecordingsDrive& drive = Drive();
    const auto waited = drive.WaitWhileWorking(
        nativeFolder, "the converter",
        [&] {
          process->waitForFinished(100);
          if (process->state() == QProcess::NotRunning) return true;
          const auto moved = platform::process::BytesMovedBy(process->processId());
          if (moved && lastMoved && *moved != *lastMoved) drive.NoteProgress(nativeFolder);
          if (moved) lastMoved = moved;
          return false;
        },
        [&] { return _stopping || std::chrono::steady_clock::now() >= deadline; });
    outcome.finished = process->state() == QProcess::NotRunning;
    if (!outcome.finished) {
      if (_stopping) {
        TLOG(2) << "the program ends during a conversion; the converter is stopped";
      } else if (waited == RecordingsDrive::Outcome::kSilent) {
        outcome.driveSilent = true;
        TLOG(3) << "the drive does not answer the converter; the converter is stopped";
      } else {
        TLOG(3) << "waitForFinished failed:timeout(3mins) | limit(ms):" << limit.count();
      }
      process->kill();
      if (!process->waitForFinished(2000)) {
        TLOG(3) << "the converter does not end; it is left to end when its drive answers";
        outcome.output = QString::fromUtf8(process->readAll());
        process.release();
        return outcome;
      }
    }
  }
  outcome.output = QString::fromUtf8(process->readAll());
  outcome.exitCode = process->exitCode();
  outcome.exitStatus = process->exitStatus();
  return outcome;
}

std::chrono::milliseconds ProcessMovie::FinishLimitFor(std::uint64_t tsBytes) const {
  if (_options.bytesPerExtraSecond == 0) return _options.finishWait;
  return _options.finishWait +
         std::chrono::seconds(static_cast<std::int64_t>(tsBytes / _options.bytesPerExtraSecond));
}

std::string ProcessMovie::FormatSizeInMB(std::uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1024.0 / 1024.0;
  // "%f" would follow the user's locale once Qt has set it ("10,000000").
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof(text), megabytes, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

std::string ProcessMovie::Mp4PathFor(const std::string& tsPath) {
  const std::size_t separator = tsPath.find_last_of("\\/");
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = tsPath.rfind('.');
  // A name that only starts with a dot (".ts") has no extension to replace.
  if (dot == std::string::npos || dot <= nameStart) return tsPath + ".mp4";
  return tsPath.substr(0, dot) + ".mp4";
}

