// The recording model: the one recording state of the program, the filter of
// start requests, the start and stop of a recording and, while one runs, its
// supervisor thread with the capture, encoding, mixing and writing threads.
//
// A recording ends in order so that nothing captured is lost: the captures
// stop first, the encoders drain their rings and flush, the writer writes
// everything queued, and only then is the file closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/MemH264Sample.h"
#include "hub/HubPort.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "hub/PeriodicWorker.h"
#include "platform/fs/output_file.h"
#include "platform/mixta_capture/MicrophoneDevice.h"
#include "recording/ABGRData.h"
#include "recording/HighPrecisionMilliseconds.h"
#include "recording/PcmData.h"
#include "recording/ProducerConsumerQueue.h"

class DriveFile;
class MicrophoneCapture;
class RecordingsDrive;
enum class UserNotice;
namespace platform::audio {
class Event;
}
namespace mixta::audio_capture {
class LookbackCapture;
}

// What the component asks of the machine, replaceable for tests. Every empty
// member takes the real thing.
struct RecorderWorkerOptions {
  // Free space of the recordings folder's volume in GB; negative on failure.
  std::function<double()> freeSpaceGB;
  // Nothing when the sound system could not be asked.
  std::function<std::optional<std::list<MicrophoneDevice>>()> listMicrophones;
  // The recordings folder (narrow, Windows form) and the local time text of
  // the file name.
  std::function<std::string()> recorderFolder;
  std::function<std::string()> localTimeString;
  // Where queued messages go; empty: AsyncEmit on the hub.
  HubPost post;
  // Body of the supervisor thread; empty: RecordWorkFunc.
  std::function<void(const std::string& path)> recordWork;
  // Whole seconds of a steady clock, for the microphone's silence check.
  std::function<std::int64_t()> steadySeconds;
  std::chrono::milliseconds micCheckPeriod{2000};
  // How often a recording looks whether the system sound's capture still
  // runs, and starts it again when the sound server is back.
  // Asking is quiet and cheap, so the sound comes back soon after its server.
  std::chrono::milliseconds systemSoundCheckPeriod{250};
  // A system sound that has not come back for this long is told to the user.
  std::chrono::milliseconds noSystemSoundNotice{5000};
  // A recording whose screen gives no picture for this long tells the user.
  std::chrono::milliseconds noPictureNotice{5000};
  // Called when a report that the recording's file is out of reach has been
  // found to be about the running recording, before it is acted on (tests).
  std::function<void()> fileLossJudged;
  // What the recording's file is written through; given the file on its
  // drive, empty: that file (tests put a slow or failing drive in between).
  std::function<std::unique_ptr<DriveFile>(std::unique_ptr<DriveFile> file)> driveFile;
  // The bytes that may wait for the drive; zero: the setting
  // "RecordingBufferMB", else kFileBufferBytes.
  std::size_t fileBufferBytes = 0;
  // Through whom the start's looks at the recordings folder's drive go;
  // null: the program's one owner.
  RecordingsDrive* drive = nullptr;
};

class RecorderWorker {
 public:
  static constexpr std::uint32_t kQueueCapacity = 20;
  // The PCM rings hold at least this much sound, even in the shortest
  // blocks a capture gives (PulseAudio's fragments can be 5 ms).
  static constexpr std::uint32_t kSoundRingMs = 1000;
  static constexpr std::uint32_t kShortestSoundBlockMs = 2;
  static constexpr std::uint32_t kSoundRingCapacity = kSoundRingMs / kShortestSoundBlockMs;
  static constexpr int kVideoWidth = 1920;
  static constexpr int kVideoHeight = 1080;
  static constexpr int kVideoFps = 25;
  static constexpr int kVideoKbps = 5000;
  static constexpr int kSoundSampleRate = 44100;
  static constexpr int kSoundChannels = 2;
  static constexpr int kSoundKbps = 128;
  // The file's bytes a second at the encoders' rates, with a tenth more for
  // the transport stream's packets.
  static constexpr std::size_t kFileBytesPerSecond =
      static_cast<std::size_t>(kVideoKbps + kSoundKbps) * 1000 / 8 * 11 / 10;
  // The recording waits for a drive that pauses or is slow at moments in
  // memory: up to a minute of recording (about 42 MB).
  static constexpr std::size_t kFileBufferSeconds = 60;
  static constexpr std::size_t kFileBufferBytes = kFileBufferSeconds * kFileBytesPerSecond;
  // A stop that still waits this long for the drive shows the saving
  // animation until the last byte is on it.
  static constexpr std::chrono::milliseconds kSavingShownAfter{1000};
  // The drive gets this long after the stop for what still waits; the rest
  // is left out, so the save question does not wait minutes on it.
  static constexpr std::chrono::milliseconds kDriveGivenAtStop{15000};
  // The program's end gives the drive less, as a session that ends does not
  // wait long for a program. (Otherwise a drive is waited for while it takes
  // bytes; the drive's owner tells one that takes nothing.)
  static constexpr std::chrono::milliseconds kDriveGivenAtShutdown{5000};
  static constexpr std::chrono::milliseconds kDriveAnswersWithinAtShutdown{7000};
  // Bytes that may come beyond the buffer while the drive syncs: about
  // three seconds of recording, as a stick's sync may take seconds.
  static constexpr std::size_t kSyncAllowanceBytes = 3 * kFileBytesPerSecond;
  // How long the stop waits to read how much of the recording reached the
  // drive, for a save question that tells a recording saved short.
  static constexpr std::chrono::milliseconds kSavedLengthReadWait{3000};

  explicit RecorderWorker(std::shared_ptr<MvpManager> mvpManager,
                          RecorderWorkerOptions options = RecorderWorkerOptions());
  // Stops and joins a running recording without messages (see
  // StopAtShutdown).
  ~RecorderWorker();

  RecorderWorker(const RecorderWorker&) = delete;
  RecorderWorker& operator=(const RecorderWorker&) = delete;

  void Start();

  // The program's end: stops and joins a running recording without
  // messages; its file stays for the next start's recovery. Once it returns
  // no thread of the recording runs, so none sends to another component.
  void StopAtShutdown();

  // Hub handlers.
  void OnMVPStartRecordSignelFilter(mvp::any value);
  void OnMVPStartRecorder(mvp::any value);
  void OnMVPStopRecorder(mvp::any value);
  void OnMVPSetRecordOptions(mvp::any value);
  void OnMVPSetFilterWindow(mvp::any value);
  // The disk watch found the recording's file deleted or moved away, or its
  // drive no longer answering (RecordingFile).
  void OnMVPRecordingFileLost(mvp::any value);
  void OnMVPRecordingDriveGone(mvp::any value);

  void InitFlag();
  void StopFlag();

  // The recording's threads and callbacks.
  void RecordWorkFunc(const std::string& path);
  // `age`: how many microseconds before the call the block's first sample
  // was captured.
  void OnMicrophoneData(unsigned char* data, unsigned int bytes, int bitsPerSample, int channels,
                        int sampleRate, std::int64_t age, const HighPrecisionMilliseconds& clock);
  void OnSystemSoundData(const unsigned char* data, unsigned int bytes, unsigned long format,
                         unsigned int channels, unsigned int sampleRate, std::int64_t age,
                         const HighPrecisionMilliseconds& clock);
  // One look at the microphone; the check runs it once per period.
  void CaptureMicrophoneCheckWork(const std::wstring& micId);
  // Starts the capture of the default output's sound; false when the sound
  // server has no default output now (then nothing is tried, or logged).
  bool StartSystemSound(mixta::audio_capture::LookbackCapture& lookback);
  // One look at the system sound: a capture that ended (a sound server
  // restarted) is started again once the server is back.
  void SystemSoundCheckWork(mixta::audio_capture::LookbackCapture& lookback);
  void ReOpenMicrophone(const std::wstring& micId);
  void CaptureDesktopWork();
  // A picture queued for the encoder: the first sets the start of the file,
  // each tells the writer that pictures up to its time are on their way.
  void NotePictureQueued(std::uint32_t stamp);
  void VideoEncodeWork();
  void SoundMixEncodeWork();
  void TsWriteWork(const std::string& path);

  bool IsRecording() const { return _isRecording.load(); }
  // True while the recording's capture is meant to run (between InitFlag and
  // StopFlag).
  bool IsCaptureRunning() const { return _captureRun.load(); }
  RecordOptions GetRecordOptions() const;
  NativeWindowHandle GetFilterWindow() const { return _filterWindow.load(); }

  // The microphone check's rule: silent for more than two whole seconds.
  static bool MicrophoneSilentTooLong(std::int64_t nowSeconds, std::int64_t lastDataSeconds);
  // Opens the options' microphone, else the first listed one that starts;
  // the id of the opened one, empty when none. Needs _microphoneCapture.
  std::wstring OpenMicrophone();
  // The microphone library object of the running recording, if any; made on
  // demand so the opening can be exercised on its own.
  void MakeMicrophoneCapture(const HighPrecisionMilliseconds& clock);
  void ReleaseMicrophoneCapture();

  // Counts of the last recording, for the benchmark and the logs.
  struct Statistics {
    std::atomic<std::uint64_t> framesCaptured{0};
    std::atomic<std::uint64_t> framesDropped{0};
    // Of those, pictures dropped while the writer held the encoder back (the
    // file's drive reaching the recording), as opposed to an encoder that a
    // busy processor slows down.
    std::atomic<std::uint64_t> framesDroppedWriterHeld{0};
    // Captures that gave no picture.
    std::atomic<std::uint64_t> captureFailures{0};
    std::atomic<std::uint64_t> framesEncoded{0};
    std::atomic<std::uint64_t> videoSamplesWritten{0};
    std::atomic<std::uint64_t> audioFramesWritten{0};
    std::atomic<std::uint64_t> soundBlocksDropped{0};
    // Sound lost on either input, replaced by silence of its length.
    std::atomic<std::uint64_t> soundMicrosecondsLost{0};
    // Held to the recording's clock: silence put in for gaps in an input's
    // sound, and the surplus of backlogs dropped.
    std::atomic<std::uint64_t> soundGapMicroseconds{0};
    std::atomic<std::uint64_t> soundSurplusMicroseconds{0};
    std::atomic<std::uint64_t> audioFramesBeforePicture{0};
    // When the first picture was queued, in milliseconds after the recording
    // started (its capture time stamp); the file begins there, the writer
    // lines the sound up with it. -1 before it.
    std::atomic<std::int64_t> firstPictureMs{-1};
    // The file's bytes on their way to the drive: written, the most that
    // waited for it at once, and the longest a write took.
    std::atomic<std::uint64_t> fileBytesWritten{0};
    std::atomic<std::uint64_t> fileBytesWaitingAtMost{0};
    std::atomic<std::int64_t> longestFileWriteMs{0};
    // Bytes of the file that never reached it: refused once the drive could
    // not keep up, or left out at the stop; and how long the recording's
    // time line runs, from its first sample to its last.
    std::atomic<std::uint64_t> fileBytesLeftOut{0};
    std::atomic<std::int64_t> recordedMs{0};
  };
  const Statistics& GetStatistics() const { return _statistics; }
  // True when the last recording ended by a failure (a set-up or a write
  // that failed).
  bool LastRecordingFailed() const { return _recordingFailed.load(); }

 private:
  void Emit(MvpType id, mvp::any value);
  RecordingsDrive& Drive();
  // What the start's drive calls run; they own what they use, as a call to
  // a drive that does not answer may return after the component is gone.
  std::function<double()> FreeSpaceQuery() const;
  std::function<std::string()> RecordingsFolderQuery() const;
  // The judgement of one start request (the filter lets one at a time in).
  void JudgeStartRequest();
  // The drive work of a start and what follows it, off the windows' thread.
  void StartRecorder();
  // The recordings folder's drive did not answer a start's call (kSilent),
  // or the program ends (kGivenUp): the user hears it and is asked for
  // another folder; the folder is remembered, so that a start after a
  // restart does not wait on it again.
  void DriveDidNotAnswer(const std::string& folder, int outcome);
  // A folder remembered in the settings as on a failed drive: asked once a
  // run, before anything looks at it.
  bool TakeRememberedFailedDrive(const std::string& folder);
  // A notice about the recording that ends: during a stop it waits until
  // the recorder is free again, so a start asked for on hearing it is
  // judged as any other.
  void TellWhenFree(UserNotice notice);
  // The stop's last step: the recorder is free, and what the stop had to
  // tell is told.
  void FreeAfterStop(bool sendMessages);
  std::optional<std::list<MicrophoneDevice>> ListMicrophones();
  std::int64_t SteadySeconds();
  // Stops a running recording; messages only when the hub is still served.
  void StopRecording(int option, bool sendMessages);
  void LogStatistics() const;
  void DrainFrames();
  // Waits for room while the writer runs: a lost sample would break the
  // streams that follow it.
  // `held`, when given, is set once the writer has no room.
  template <class T>
  bool PushToWriter(ProducerConsumerQueue<T>& queue, T&& value,
                    std::atomic<bool>* held = nullptr);
  // A picture the capture could not hand on is dropped, and counted by why.
  void CountDroppedPicture();
  void ResetStatistics();
  // A recording that could not be set up: the user is told, and the stop is
  // asked for when the recording was already reported as started.
  void ReportSetUpFailure(bool askForStop);
  // The folder question: the recordings folder cannot be used.
  void AskForAnotherFolder();
  // False, with the reason in *why, when the recordings folder is there
  // but takes no files (a read-only volume, no permission, a failing drive).
  static bool RecordingsFolderTakesFiles(const std::string& folder, std::string* why);
  // The recordings folder as configured, nothing on its drive looked at.
  std::string ConfiguredFolder();
  // The recordings folder's drive failed during a recording (gone, refusing
  // writes or not answering): a cache in front of it may still take a trial
  // file, and a look at a drive that does not answer never returns, so the
  // next start asks the user once instead of trying it again. The
  // folder is kept in the settings, for the start-up search to look there.
  void RememberFailedDrive();
  bool TakeFailedDriveMark(const std::string& folder);
  // A report of the disk watch (RecordingFile), told with this notice.
  void OnOutOfReachReport(const mvp::any& value, UserNotice notice);
  // The running recording's file is out of reach: deleted, moved, or on a
  // drive that no longer answers. The recording fails, the user is told
  // once, and nothing at the file's path is touched any more. A report
  // (not null) about any file but the running recording's changes nothing.
  void FileOutOfReach(const RecordingFile* reported, UserNotice notice, bool askForStop);
  // A set-up that failed after the recording was reported as started and
  // before any of its threads ran: the file goes and the failure is reported
  // with the stop.
  void AbandonSetUp(const std::string& path);
  // A write that failed ends the recording: a full volume brings the
  // disk-full tip at once; the stop then tells what happened and what is kept.
  void ReportWriteFailure(const std::string& path, const std::error_code& error,
                          bool askForStop);
  // The drive took the recording's bytes slower than they came until none
  // could wait any more: the user is told once, and the recording stops as
  // if asked to (what reached the drive is offered as usual).
  void TellDriveTooSlow(std::size_t bytesWaiting);
  // Before the save question of a recording that its drive took only a part
  // of: how long its file is, and how long it was recorded. The file is read
  // back within kSavedLengthReadWait; else its length is judged from the
  // bytes that reached it.
  void TellSavedShort(const std::string& path);
  // Once the recording that a write failure ended has stopped: one notice of
  // the reason and of what was kept, when that is known.
  void TellOfWriteFailure();
  // The file of a failed recording: removed when the set-up failed or when
  // it does not hold the stream's first packets whole (nothing a start could
  // offer), otherwise kept for the next start's recovery; left as it is
  // when its size cannot be read.
  void DisposeOfFailedFile(const std::string& path, bool setUpFailed);
  // The recording's file, opened but never handed to its writer, goes.
  void LetGoOfUnwrittenFile(const std::string& path);
  // Hands the disk watch the file just created (its place, taken by the
  // drive's call), to look after while the recording runs.
  void WatchRecordingFile(std::optional<platform::fs::FilePlace> place);
  // Queues a captured block (made: its copy succeeded), counting what is lost:
  // the mixer's clock keeper fills its time with silence.
  void QueueSoundBlock(ProducerConsumerQueue<PcmData>& ring, PcmData block, bool made,
                       unsigned int bytes);

  std::shared_ptr<MvpManager> _mvpManager;
  RecorderWorkerOptions _workerOptions;
  HubPort _port;

  std::atomic<bool> _micDataOn{false};
  std::atomic<bool> _systemDataOn{false};
  std::atomic<bool> _captureOn{false};
  std::atomic<bool> _soundRun{false};
  std::atomic<bool> _videoEncodeRun{false};
  std::atomic<bool> _tsWriteRun{false};
  std::atomic<bool> _captureRun{false};
  // Each producer's end, so its consumer can drain all it left behind.
  std::atomic<bool> _captureDone{false};
  std::atomic<bool> _videoDone{false};
  std::atomic<bool> _soundDone{false};
  // No sound callback runs any more: both captures are stopped.
  std::atomic<bool> _soundInputsDone{false};
  // The writer takes nothing more; producers then drop instead of waiting.
  std::atomic<bool> _writerGone{false};
  // The writer had no room for the encoder since the encoder took its last
  // picture: a full picture ring is then the writer's doing.
  std::atomic<bool> _writerHeldEncoder{false};

  std::shared_ptr<ProducerConsumerQueue<ABGRData*>> _argbQueue;
  // Set after each push and at a producer's end: the encoder waits on the
  // first for frames, the writer on the second for samples and AAC frames,
  // instead of polling their rings.
  std::unique_ptr<platform::audio::Event> _framesPushed;
  std::unique_ptr<platform::audio::Event> _writerPushed;
  std::shared_ptr<ProducerConsumerQueue<std::shared_ptr<MemH264Sample>>> _h264Queue;
  std::shared_ptr<ProducerConsumerQueue<PcmData>> _micPcmQueue;
  std::shared_ptr<ProducerConsumerQueue<PcmData>> _sysPcmQueue;
  std::shared_ptr<ProducerConsumerQueue<PcmData>> _aacQueue;

  std::thread _recordThread;
  mutable std::mutex _optionsMutex;
  RecordOptions _options;
  std::atomic<bool> _isRecording{false};
  // From a stop's first step until its last message: the last recording is
  // still being finished, so a start request counts as one during recording.
  std::atomic<bool> _isStopping{false};
  // A start request is being judged, or a countdown's end is making the
  // recording's file: further requests are refused, not judged twice.
  std::atomic<bool> _isJudging{false};
  std::atomic<bool> _isStarting{false};
  // The countdown's end hands the start here, off the windows' thread.
  std::shared_ptr<mvp::threads> _startQueue;
  std::mutex _noticeMutex;
  std::vector<UserNotice> _noticesAfterStop;
  // The stop of the program's end: the writer shows no saving animation.
  std::atomic<bool> _quietStop{false};
  // When the stop began (steady clock): the program's end bounds the wait
  // for the drive from there, whatever the encoders took to end first.
  std::atomic<std::chrono::steady_clock::rep> _stopBegan{0};
  std::atomic<NativeWindowHandle> _filterWindow{0};
  std::shared_ptr<MicrophoneCapture> _microphoneCapture;
  std::atomic<std::int64_t> _lastMicDataTime{0};
  // Reopens a microphone that fell silent while a recording runs.
  PeriodicWorker _micCheck;
  // Restarts the system sound's capture when it ended; its state is the
  // check thread's alone.
  PeriodicWorker _systemSoundCheck;
  bool _systemSoundCaptured = false;
  std::int64_t _systemSoundLostAtMs = -1;
  bool _systemSoundNoticeSent = false;
  // Serialises the stop handlers, and a start against a stop still joining.
  std::mutex _stopMutex;
  // Stop requests from the hub wait here for the recording's threads, not
  // on one of the hub's workers.
  std::shared_ptr<mvp::threads> _stopQueue;

  // The file the start handler created, handed to the writer.
  platform::fs::OutputFile _tsFile;
  // The sound clock's origin on the steady clock: the capture's _startMs, so
  // pictures and sound share one time line.
  std::int64_t _captureStartMs = 0;
  // Capture time stamp of the newest picture queued for the encoder; -1
  // before the first.
  std::atomic<std::int64_t> _newestPictureQueuedMs{-1};
  std::atomic<bool> _recordingFailed{false};
  // Why a write of the last recording failed, and what became of its file.
  enum class WriteFailure { None, DiskFull, Other };
  std::atomic<WriteFailure> _writeFailure{WriteFailure::None};
  enum class FailedFile { Kept, Removed, Unknown };
  // On the drive's thread: the failed file kept, removed or left unseen.
  static FailedFile DisposeOnItsDrive(const std::string& path, bool setUpFailed);
  std::atomic<FailedFile> _failedFile{FailedFile::Removed};
  // The recording's file is out of reach (no longer at its path, or its
  // drive does not answer): what is there now is not known to be the
  // recording's, and the user has been told.
  std::atomic<bool> _fileLost{false};
  std::mutex _failedDriveMutex;
  std::string _failedDriveFolder;
  // Folders remembered as on a failed drive that a start already asked
  // about in this run (native form).
  std::set<std::string> _askedRememberedFolders;
  // The running recording's file, as the disk watch looks after it. A
  // report of its loss is judged and marked under this lock, so a stop and
  // a new start never come in between.
  std::mutex _fileMutex;
  RecordingFile _recordingFile;
  std::atomic<std::int64_t> _unsupportedSoundLogSeconds{-1000};
  Statistics _statistics;
};
