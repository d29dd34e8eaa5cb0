// Turns finished MPEG-TS recordings into MP4 files with the converter beside
// the program, or deletes them, as the conversion policy says.
//
// The pending list is set by the recording control when a recording starts
// and by the recovery scan at start-up. A convert policy takes the list as it
// stands when the policy arrives (a recording started while the policy waits
// for a running conversion has a list of its own) and converts it on a
// thread of its own, one file after the other: a converted file replaces its
// TS file, under the TS file's name with ".mp4" or, when something is at that
// name already, a free name beside it (nothing is ever replaced); the MP4 is
// written under a temporary name first, so a file under a recording's MP4
// name is always whole. A saved recording is on its drive before it is told
// saved: the MP4's bytes are synced before it gets its name, and the folder
// before the TS file goes (a stick pulled out then keeps the MP4); a sync
// that fails, or whose drive does not answer, keeps the TS file and is told
// as a recording not saved. A converted file that cannot be given any name
// stays under the temporary one in place of its TS file, and the user is
// told. Every call that reaches the recordings' drive is made by its owner
// (RecordingsDrive), and the converter is waited for while it works: a
// drive that stops answering at any step ends the save within the owner's
// bound (a converter it holds is ended), keeps the TS file and is told. A
// file that fails, or that the free space cannot take, keeps its TS file,
// so the next start offers it again, and the user is told. A leftover
// of an earlier run that the converter rejects again is set aside
// (".ts.bad"); a failure to write the MP4 or a lack of room sets nothing
// aside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"

class QStringList;
class RecordingsDrive;

namespace platform::fs {
class HeldNewFile;
}  // namespace platform::fs

struct ProcessMovieOptions {
  // The converter, in the Windows form or as a Linux path; empty:
  // GetConvertToolPath().
  std::wstring convertToolPath;
  std::chrono::milliseconds startWait{10000};
  // The converter copies streams without re-encoding, so its time grows with
  // the file: it may run finishWait plus one second per bytesPerExtraSecond
  // of the TS file.
  std::chrono::milliseconds finishWait{180000};
  std::uint64_t bytesPerExtraSecond = 4u * 1024u * 1024u;
  // Bytes free on the volume of a folder (Windows form), nullopt when
  // unknown; empty: platform::fs::FreeBytesAvailable.
  std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytes;
  // Hand a converted file's bytes, or a folder's names, to the drive; empty:
  // the platform's own. Tests put a drive of their own in their place (one
  // that notes the order, fails or does not answer).
  std::function<bool(const platform::fs::HeldNewFile& file, std::error_code* error)> syncFile;
  std::function<bool(const std::string& nativeFolder, std::error_code* error)> syncFolder;
  // Makes every call that reaches a recordings' drive; null: the program's
  // one, RecordingsDrive::Instance(). Must outlive the ProcessMovie.
  RecordingsDrive* drive = nullptr;
  // Where the messages go; empty: queued on the hub, but the usage reports
  // (saved place, size, end of the recording) run at once on the conversion
  // thread: queued, two workers could deliver a size and the closing report
  // side by side.
  HubPost post;
};

class ProcessMovie {
 public:
  explicit ProcessMovie(std::shared_ptr<MvpManager> mvpManager,
                        ProcessMovieOptions options = ProcessMovieOptions());
  // Ends a converter still running (see StopAtShutdown).
  ~ProcessMovie();

  ProcessMovie(const ProcessMovie&) = delete;
  ProcessMovie& operator=(const ProcessMovie&) = delete;

  void Start();

  // The program's end: ends a converter still running (its TS file stays)
  // and waits for the conversion thread, which sends to other components.
  void StopAtShutdown();

  // Never waits for a conversion: it may come from the GUI thread.
  void OnMVPSetProcessMovieData(mvp::any value);
  // Waits for a running conversion before it starts the next one (from the
  // hub: on a queue of its own, not on the hub's workers, with the files
  // taken when the policy arrived).
  void OnMVPSetProcessMoviePolicy(mvp::any value);

  void ConvertWork(MovieMetaDataContainer files, bool showAnimation, bool showSaveComplete);

  // "10.000000" for 10 MiB.
  static std::string FormatSizeInMB(std::uint64_t bytes);
  // The same folder and name with the extension ".mp4".
  static std::string Mp4PathFor(const std::string& tsPath);

 private:
  struct ConverterOutcome;
  // Gone: no TS file at its path (deleted or moved away), so nothing stays.
  // KeptUnnamed: converted, but the MP4 could not be given its name and
  // stays under its temporary one in place of the TS file.
  // DriveNotAnswering: a sync was not over in time; nothing more is asked of
  // that drive, so every file left keeps its TS file.
  enum class FileResult { Saved, KeptUnnamed, NoRoom, Failed, Gone, DriveNotAnswering };

  // Empties the pending list into the conversion a policy asks for.
  MovieMetaDataContainer TakeFilesToConvert();
  void StartConversion(MovieMetaDataContainer files, const MovieConvertOptions& options);
  // savedPath: where the MP4 went, its own name or a free one beside it.
  FileResult ConvertOne(const std::string& tsPath, bool leftover, std::string* savedPath);
  // The MP4 takes about as much room as the TS file, and both stay until
  // the conversion ends.
  // Nothing when the drive does not answer.
  std::optional<bool> RoomToConvert(const std::string& tsPath, const std::string& nativeTs,
                                    std::uint64_t tsBytes);
  // The converter failed on its own (it was not ended for taking too long)
  // and named no failure of its output, which it reaches as outputName: the
  // recording is what it could not convert.
  static bool RejectedByTheConverter(const ConverterOutcome& outcome,
                                     const std::string& outputName);
  // Waits for the converter while it, and the drive of nativeFolder, work.
  ConverterOutcome RunConverter(const QStringList& arguments, std::chrono::milliseconds limit,
                                int outputDescriptor, const std::string& nativeFolder);
  // The converted file's bytes, then, once it has its name, the folder:
  // Saved (or KeptUnnamed) when both reached the drive, and the TS file is
  // then removed; Failed or NoRoom when a sync failed, with nothing removed.
  FileResult PutOnTheDrive(const std::shared_ptr<platform::fs::HeldNewFile>& output,
                           const std::string& nativeFolder, const std::string& tsPath,
                           const std::string& nativeTs, const std::string& mp4Path,
                           std::string* savedPath);
  // Made on the drive that holds path, by its owner; nothing when that
  // drive does not answer or the program ends (logged). call must own or
  // share everything it uses, as it may be made after the wait is over.
  template <class T>
  std::optional<T> OnTheDrive(const std::string& path, const char* what,
                              std::function<T()> call);
  // A sync on the drive of path, logged; nothing when its drive does not
  // answer, else whether it succeeded, with the reason in *failure.
  std::optional<bool> SyncOnTheDrive(const std::string& path, const std::string& what,
                                     std::function<bool(std::error_code*)> sync,
                                     std::error_code* failure);
  // Closes the converter's file on its drive, or leaves its descriptor open
  // when the drive does not answer: closing would wait on it.
  void LetGo(const std::shared_ptr<platform::fs::HeldNewFile>& output,
             const std::string& nativeFolder);
  RecordingsDrive& Drive() const;
  void DeletePendingFiles();
  std::chrono::milliseconds FinishLimitFor(std::uint64_t tsBytes) const;

  std::shared_ptr<MvpManager> _mvpManager;
  ProcessMovieOptions _options;
  HubPort _port;

  std::mutex _threadMutex;  // guards _convertThread
  std::thread _convertThread;
  std::mutex _pendingMutex;  // guards _pending
  MovieMetaDataContainer _pending;
  // Set by the destructor: the converter is ended and no further file starts.
  std::atomic<bool> _stopping{false};
  // Convert policies from the hub wait here for a running conversion, not
  // on one of the hub's workers.
  std::shared_ptr<mvp::threads> _convertQueue;
};
