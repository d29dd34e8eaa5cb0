// Whole recordings on the simulated display and sound: a start and a stop on
// the recording model give a transport stream that the strict checker and
// ffmpeg accept, with H.264 and 44.1 kHz stereo AAC covering the whole
// recording, the end included; a still screen keeps the capture's pace.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sim_sound_system.h"
#include "platform/display/sim_display.h"
#include "platform/mixta_capture/MicrophoneCapture.h"
#include "platform/process/process.h"
#include "recording/RecorderWorker.h"
#include "recording/RecordingFileWriter.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/recording/recorded_messages.h"
#include "tests/support/annexb.h"
#include "tests/support/child_process.h"
#include "tests/support/decoded_pictures.h"
#include "tests/support/machine_folders.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"
#include "tests/support/ts_checker.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::SimSoundSystem;

// A failed drive's folder is remembered in the settings: the test's own.
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();

double SpanSeconds(const std::vector<testsupport::TsPes>& stream, double lastDuration) {
  if (stream.empty()) return 0.0;
  return static_cast<double>(stream.back().pts - stream.front().pts) / 90000.0 + lastDuration;
}

std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
  const auto result = platform::process::Run(
      "ffprobe",
      {"-v", "error", "-select_streams", stream, "-show_entries", entries, "-of", "csv=p=0", path},
      120s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output.substr(0, result.output.find('\n'));
}

class HeldDrive;

class RecordingSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = SimSoundSystem::WithStandardEndpoints();
    platform::audio::SetSoundSystem(sound_);
    display_ = std::make_shared<platform::display::SimDisplay>();
    platform::display::InstallSystem(display_);
    hub_ = std::make_shared<MvpManager>();
    messages_.Listen(*hub_, recordingtest::EmittedIds());
  }

  void TearDown() override {
    StopMicrophoneFeed();
    platform::display::InstallSystem(nullptr);
    platform::audio::SetSoundSystem(nullptr);
  }

  // Into the test's folder, with room to spare, messages recorded.
  RecorderWorkerOptions Options() {
    RecorderWorkerOptions options;
    options.recorderFolder = [this] { return folder_.path(); };
    options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
    options.freeSpaceGB = [] { return 100.0; };
    options.post = messages_.QueuedSink();
    return options;
  }

  std::unique_ptr<RecorderWorker> MakeWorker() {
    return std::make_unique<RecorderWorker>(hub_, Options());
  }

  // 10 ms of 48 kHz mono 16-bit microphone sound every 10 ms, as a device
  // delivers it.
  void StartMicrophoneFeed() {
    feeding_ = true;
    feeder_ = std::thread([this] {
      std::vector<uint8_t> block(480 * 2, 0);
      auto next = std::chrono::steady_clock::now();
      while (feeding_) {
        sound_->FeedMicrophone("sim-microphone", block);
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void StopMicrophoneFeed() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  // A recording of the given length with the microphone fed, stopped and
  // saved without asking.
  std::unique_ptr<RecorderWorker> RecordWithMicrophone(std::chrono::seconds length) {
    StartMicrophoneFeed();
    auto worker = MakeWorker();
    worker->OnMVPStartRecorder(mvp::any(nullptr));
    EXPECT_TRUE(worker->IsRecording());
    std::this_thread::sleep_for(length);
    worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
    EXPECT_FALSE(worker->LastRecordingFailed());
    return worker;
  }

  std::string FilePath() const {
    return folder_.path() + "/TavixRecorder_2024-03-02_09-05-03.ts";
  }

  // A recording on a drive that takes nothing from a second in on, with
  // room for 256 KB waiting, until it asks for its own stop (the drive
  // stays held); queued messages recorded.
  void RecordUntilTheDriveCannotKeepUp(HeldDrive& drive, std::unique_ptr<RecorderWorker>* worker);

  testsupport::TempFolder folder_;
  std::shared_ptr<SimSoundSystem> sound_;
  std::shared_ptr<platform::display::SimDisplay> display_;
  std::shared_ptr<MvpManager> hub_;
  recordingtest::RecordedMessages messages_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
  std::atomic<bool> stopAsked_{false};
};

TEST_F(RecordingSimTest, FiveSecondRecordingIsCompleteAndWellFormed) {
  StartMicrophoneFeed();
  auto worker = MakeWorker();
  RecordOptions options;
  options._micId = L"gone";
  options._micName = L"No such microphone";
  worker->OnMVPSetRecordOptions(mvp::any(options));

  const auto started = std::chrono::steady_clock::now();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  std::this_thread::sleep_until(started + 5s);
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  ASSERT_FALSE(worker->IsRecording());
  EXPECT_FALSE(worker->LastRecordingFailed());

  // The microphone fell back to the listed one and is watched.
  EXPECT_EQ(worker->GetRecordOptions()._micName, L"Microphone");
  EXPECT_TRUE(worker->GetRecordOptions()._useDefaultMic);
  bool watched = false;
  for (const auto& text : messages_.Texts()) watched |= text.rfind("18 mic ", 0) == 0;
  EXPECT_TRUE(watched);

  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  SCOPED_TRACE("video " + std::to_string(report.video.front().pts) + ".." +
               std::to_string(report.video.back().pts) + " (" + std::to_string(report.video.size()) +
               "), audio " + std::to_string(report.audio.front().pts) + ".." +
               std::to_string(report.audio.back().pts));
  const double videoSpan = SpanSeconds(report.video, 0.04);
  const double audioSpan = SpanSeconds(report.audio, 1024.0 / 44100.0);
  const auto& counts = worker->GetStatistics();
  SCOPED_TRACE("captured " + std::to_string(counts.framesCaptured.load()) + ", dropped " +
               std::to_string(counts.framesDropped.load()) + ", encoded " +
               std::to_string(counts.framesEncoded.load()) + ", sound blocks dropped " +
               std::to_string(counts.soundBlocksDropped.load()) + ", first picture after ms " +
               std::to_string(counts.firstPictureMs.load()));
  // The file begins with the first picture (sound before it is left out) and
  // ends at the stop; on a busy machine the first picture comes late.
  ASSERT_GE(counts.firstPictureMs.load(), 0);
  const double fromFirstPicture = recorded - counts.firstPictureMs.load() / 1000.0;
  EXPECT_NEAR(videoSpan, fromFirstPicture, 0.3);
  EXPECT_NEAR(audioSpan, fromFirstPicture, 0.3);

  const auto decode = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", FilePath(), "-f", "null", "-"}, 120s);
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  EXPECT_EQ(decode.output, "");
  EXPECT_EQ(Probe(FilePath(), "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(Probe(FilePath(), "a:0", "stream=codec_name,sample_rate,channels"), "aac,44100,2");

  const auto& statistics = worker->GetStatistics();
  EXPECT_EQ(statistics.videoSamplesWritten.load(), report.video.size());
  EXPECT_EQ(statistics.audioFramesWritten.load(), report.audio.size());
}

// Sound and pictures reach the writer far apart (the video encoder's
// look-ahead holds pictures back), but the file runs them side by side: the
// streams never drift apart, and the tables, due by time, come every 400 ms.
TEST_F(RecordingSimTest, TwentySecondRecordingKeepsItsStreamsSideBySide) {
  RecordWithMicrophone(20s);

  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  const std::uint64_t first = std::min(report.video.front().pts, report.audio.front().pts);
  const std::uint64_t last = std::max(report.video.back().pts, report.audio.back().pts);
  const double seconds = static_cast<double>(last - first) / 90000.0;
  EXPECT_GT(seconds, 15.0);
  EXPECT_LE(report.MaxStreamDrift(), 63000u)
      << "the streams drift " << report.MaxStreamDrift() / 90 << " ms apart";
  const double expectedTables = seconds / 0.4;
  EXPECT_NEAR(static_cast<double>(report.tables), expectedTables, expectedTables * 0.2)
      << "over " << seconds << " s";
}

// Ten seconds of a screen that does not change. The capture hands its last
// image over again after every 20 ms wait for a new one, so the pictures
// keep that pace; a key frame comes every 30 pictures, and the repeats in
// between are skip pictures (every other one: two may not follow each other)
// that decode to exactly the picture before them.
TEST_F(RecordingSimTest, StillScreenKeepsTheCapturePaceWithKeyFramesAndSkipPictures) {
  display_->SetAutoAdvance(false);
  const auto worker = RecordWithMicrophone(10s);

  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  const auto& pictures = report.video;
  ASSERT_GT(pictures.size(), 60u);
  EXPECT_EQ(worker->GetStatistics().videoSamplesWritten.load(), pictures.size());

  // The pace: never faster than the wait, and on the whole the wait's own
  // (at least 25 pictures a second), not the encoder's.
  std::vector<std::uint64_t> gaps;
  for (std::size_t k = 1; k < pictures.size(); ++k) {
    gaps.push_back(pictures[k].pts - pictures[k - 1].pts);
    EXPECT_GE(gaps.back(), 20u * 90u) << "picture " << k;
  }
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LT(gaps[gaps.size() / 2], 40u * 90u);

  // A key frame at every 30th picture and nowhere else. Skip pictures begin
  // once the encoder has given back its first picture, which its look-ahead
  // (up to a key interval) and frame threads hold back; from then on every
  // repeat that may be one is one.
  std::vector<bool> isSkip;
  for (const auto& picture : pictures) {
    isSkip.push_back(testsupport::IsSkipPicture(picture.payload.data(), picture.payload.size()));
  }
  std::size_t firstSkip = pictures.size();
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const auto types = testsupport::NalTypes(pictures[k].payload.data(), pictures[k].payload.size());
    EXPECT_EQ(testsupport::Contains(types, testsupport::kNalIdrSlice), k % 30 == 0) << "picture " << k;
    if (isSkip[k] && firstSkip == pictures.size()) firstSkip = k;
    if (k > firstSkip && k % 30 != 0) {
      EXPECT_NE(isSkip[k], isSkip[k - 1]) << "picture " << k;
    }
  }
  ASSERT_LE(firstSkip, 60u);

  // The pictures as written, decoded on their own: the file's tail holds
  // the pictures the encoder gave back at its flush and no sound, which the
  // demuxer's duration estimate would warn about.
  const std::string video = folder_.path() + "/video.h264";
  {
    std::ofstream out(video, std::ios::binary);
    for (const auto& picture : pictures) {
      out.write(reinterpret_cast<const char*>(picture.payload.data()),
                static_cast<std::streamsize>(picture.payload.size()));
    }
  }
  const auto decoded = testsupport::DecodePictures(video, folder_.path() + "/pictures.md5");
  EXPECT_EQ(decoded.exitCode, 0) << decoded.messages;
  EXPECT_EQ(decoded.messages, "");
  ASSERT_EQ(decoded.md5s.size(), pictures.size());
  for (std::size_t k = 1; k < pictures.size(); ++k) {
    if (isSkip[k]) {
      EXPECT_EQ(decoded.md5s[k], decoded.md5s[k - 1]) << "skip picture " << k;
    }
  }
}

TEST_F(RecordingSimTest, RecordsSystemSoundAloneWithoutAMicrophone) {
  sound_->RemoveEndpoint("sim-microphone");
  auto worker = MakeWorker();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  std::this_thread::sleep_for(1500ms);
  worker->OnMVPStopRecorder(mvp::any(AskToSave));

  for (const auto& text : messages_.Texts()) EXPECT_NE(text.rfind("18 ", 0), 0u) << text;
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  EXPECT_FALSE(report.audio.empty());
  EXPECT_FALSE(report.video.empty());
}

TEST_F(RecordingSimTest, StartsAndStopsInQuickSuccessionNeverAbort) {
  auto worker = MakeWorker();
  for (int round = 0; round < 3; ++round) {
    worker->OnMVPStartRecorder(mvp::any(nullptr));
    worker->OnMVPStartRecorder(mvp::any(nullptr));
    std::thread first([&] { worker->OnMVPStopRecorder(mvp::any(AskToSave)); });
    std::thread second([&] { worker->OnMVPStopRecorder(mvp::any(AskToSave)); });
    first.join();
    second.join();
    EXPECT_FALSE(worker->IsRecording());
    // A stop before the first picture or sound leaves an empty file.
    if (!testsupport::ReadFile(FilePath()).empty()) {
      const auto report = testsupport::CheckTransportStreamFile(FilePath());
      EXPECT_TRUE(report.ok()) << report.Summary();
    }
  }
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  std::this_thread::sleep_for(200ms);
  // Destroyed while recording: stops and joins.
  worker.reset();
}

// The microphone of the options is tried first; when it cannot start, the
// listed microphones in list order, and the first that starts is kept.
TEST_F(RecordingSimTest, MicrophoneFallsBackInListOrderAndIsRemembered) {
  platform::audio::SimEndpoint first;
  first.id = "sim-mic-first";
  first.name = "First Microphone";
  first.flow = platform::audio::Flow::kCapture;
  first.mixFormat = platform::audio::WaveFormat::Make(platform::audio::WaveFormat::kTagPcm, 16, 1,
                                                      48000);
  sound_->RemoveEndpoint("sim-microphone");
  sound_->AddEndpoint(first);
  platform::audio::SimEndpoint second = first;
  second.id = "sim-mic-second";
  second.name = "Second Microphone";
  sound_->AddEndpoint(second);
  sound_->SetDefaultForAllRoles(platform::audio::Flow::kCapture, first.id);
  ASSERT_EQ(MicrophoneCapture::GetMicrophones().size(), 2u);

  auto worker = MakeWorker();
  RecordOptions options;
  options._micId = L"sim-mic-gone";
  options._micName = L"Unplugged Microphone";
  worker->OnMVPSetRecordOptions(mvp::any(options));
  // The first listed microphone cannot be opened.
  sound_->FailNext(platform::audio::SimOperation::kStart,
                   platform::audio::code::kDeviceInvalidated, 1);

  const HighPrecisionMilliseconds clock;
  worker->MakeMicrophoneCapture(clock);
  EXPECT_EQ(worker->OpenMicrophone(), L"sim-mic-second");
  worker->ReleaseMicrophoneCapture();
  const RecordOptions chosen = worker->GetRecordOptions();
  EXPECT_EQ(chosen._micId, L"sim-mic-second");
  EXPECT_EQ(chosen._micName, L"Second Microphone");
  EXPECT_TRUE(chosen._useDefaultMic);
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What the user sees of a failed recording, as the recording model sends it.
constexpr char kDiskFullTip[] = "~7 tip 7";
constexpr char kDiskFullNothingRecorded[] =
    "~21 text The disk is full; the recording stopped. Nothing had been recorded yet.";
// A drive that refused a write keeps what it keeps: nothing is promised.
constexpr char kNotWrittenKept[] =
    "~21 text The drive of the recording's file could not be written; the recording stopped. "
    "What is found of the recording on it is offered at the next start.";
constexpr char kNotWrittenNothingRecorded[] =
    "~21 text The drive of the recording's file could not be written; the recording stopped. "
    "Its file held nothing that could be saved.";
constexpr char kNotStarted[] = "~21 text The recording could not be started. Please try again.";

// The end of every failed recording: the stop's messages, and nothing that
// offers to save a file that was not written whole.
void ExpectStoppedWithoutSaving(const std::vector<std::string>& texts) {
  std::vector<std::string> sent;
  for (const auto& text : texts) {
    if (text.rfind("~", 0) != 0) sent.push_back(text);
  }
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
            std::vector<std::string>({"6 null", "15 null", "16 mcu 1", "19 null"}));
  for (const auto& text : texts) {
    EXPECT_NE(text.rfind("~12 ", 0), 0u) << text;
    EXPECT_NE(text, "7 tip 9");
  }
}

struct WriteFailureCase {
  const char* name;
  bool volumeFull;            // else the file outgrows the file size limit
  std::uint64_t limitBytes;   // the limit
  const char* notice;         // what the user is told once the recording stopped
  const char* reason;         // the system's text for the failure in the log; null: the log
                              // cannot be written either
  std::int64_t bytesKept;     // the file left behind; -1: none
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public RecordingSimTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

// A file that stops taking bytes ends the recording as a failure: the writer
// asks for the stop itself (a full disk also brings the disk-full tip), the
// stop offers nothing to save and tells the user once why the recording
// stopped and what was kept, and the log names the system's reason.
TEST_P(WriteFailureTest, EndsTheRecordingAndTellsTheUserWhy) {
  const WriteFailureCase& c = GetParam();
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TemporaryLog log("recording_sim_test");
  rlimit limit{};
  std::unique_ptr<testsupport::TmpfsMount> volume;
  if (c.volumeFull) {
    volume = std::make_unique<testsupport::TmpfsMount>(folder_.path(), 64 * 1024);
    if (!volume->mounted()) GTEST_SKIP() << volume->failure();
    ASSERT_TRUE(volume->Fill());
  } else {
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = c.limitBytes;
    limit.rlim_max = RLIM_INFINITY;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  RecorderWorkerOptions options;
  options.recorderFolder = [this] { return folder_.path(); };
  options.freeSpaceGB = [] { return 100.0; };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  std::atomic<bool> stopAsked{false};
  options.post = [&](MvpType id, mvp::any value) {
    messages_.Add("~" + recordingtest::Describe(id, value));
    if (id == ViewModel_Model_RequestStopRecord) stopAsked = true;
  };
  auto worker = std::make_unique<RecorderWorker>(hub_, options);
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stopAsked.load(); }, 60s));
  worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  if (!c.volumeFull) {
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
  }

  EXPECT_TRUE(worker->LastRecordingFailed());
  EXPECT_FALSE(worker->IsRecording());
  const auto texts = messages_.Texts();
  ExpectStoppedWithoutSaving(texts);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), c.notice), 1);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& text) { return text.rfind("~21 ", 0) == 0; }),
            1);
  EXPECT_EQ(texts.back(), c.notice);
  EXPECT_TRUE(Has(texts, "~9 stop 0"));
  EXPECT_EQ(Has(texts, kDiskFullTip), c.volumeFull);
  if (c.reason != nullptr) {
    EXPECT_TRUE(log.Contains("write ts file failed: ")) << log.Text();
    EXPECT_TRUE(log.Contains(std::string("| error:") + c.reason)) << log.Text();
  }
  if (c.bytesKept < 0) {
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
  } else if (!c.volumeFull) {
    EXPECT_EQ(std::filesystem::file_size(FilePath()), static_cast<std::uintmax_t>(c.bytesKept));
  }

  // A drive that refused the recording's writes may take a small trial file
  // into a cache: the next start asks for a folder once (a full disk has
  // its tips instead), and the one after is judged as ever.
  auto asksForAFolder = [&] {
    messages_.Clear();
    worker->OnMVPStartRecordSignelFilter(mvp::any(nullptr));
    return Has(messages_.Texts(), "~23 null");
  };
  EXPECT_EQ(asksForAFolder(), !c.volumeFull);
  EXPECT_FALSE(asksForAFolder());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"VolumeFull", true, 0, kDiskFullNothingRecorded,
                         "No space left on device", 0},
        // What was written stays for the next start.
        WriteFailureCase{"FileTooLarge", false, 256 * 1024, kNotWrittenKept, "File too large",
                         256 * 1024},
        // Cut inside the stream's first packets: nothing a start could offer,
        // so nothing is said to be kept, and the piece goes.
        WriteFailureCase{"CutInsideTheFirstPackets", false, 2 * 188, kNotWrittenNothingRecorded,
                         nullptr, -1},
        // Not one byte could be written: no empty file is left behind.
        WriteFailureCase{"NothingWritten", false, 0, kNotWrittenNothingRecorded, nullptr, -1}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& param) { return param.param.name; });

// The recording's drive as a stick or a USB disk that pauses sees it: every
// write waits while the test holds the drive.
class HeldDrive {
 public:
  void Hold() { Set(true); }
  void Release() { Set(false); }
  // A write is waiting.
  bool AwaitWriteHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return waiting_ > 0; });
  }
  std::function<std::unique_ptr<DriveFile>(std::unique_ptr<DriveFile>)> Wrap() {
    return [this](std::unique_ptr<DriveFile> file) -> std::unique_ptr<DriveFile> {
      return std::make_unique<File>(*this, std::move(file));
    };
  }

 private:
  class File final : public DriveFile {
   public:
    File(HeldDrive& drive, std::unique_ptr<DriveFile> file)
        : drive_(drive), file_(std::move(file)) {}
    bool Write(const void* data, std::size_t size, std::error_code* error) override {
      drive_.WaitWhileHeld();
      return file_->Write(data, size, error);
    }
    std::optional<std::uint64_t> Sync(std::error_code* error) override {
      return file_->Sync(error);
    }
    bool Close(std::error_code* error) override { return file_->Close(error); }

   private:
    HeldDrive& drive_;
    std::unique_ptr<DriveFile> file_;
  };
  void Set(bool held) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  void WaitWhileHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!held_) return;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

constexpr char kDriveTooSlow[] =
    "~21 text The drive of the recording's file is too slow for recording; the recording "
    "stopped.";
constexpr char kSaveQuestion[] = "7 tip 9";

std::size_t CountStartingWith(const std::vector<std::string>& texts, const std::string& start) {
  return static_cast<std::size_t>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& text) { return text.rfind(start, 0) == 0; }));
}

void RecordingSimTest::RecordUntilTheDriveCannotKeepUp(HeldDrive& drive,
                                                       std::unique_ptr<RecorderWorker>* worker) {
  RecorderWorkerOptions options = Options();
  options.driveFile = drive.Wrap();
  options.fileBufferBytes = 256 * 1024;
  options.post = [this](MvpType id, mvp::any value) {
    messages_.Add("~" + recordingtest::Describe(id, value));
    if (id == ViewModel_Model_RequestStopRecord) stopAsked_ = true;
  };
  StartMicrophoneFeed();
  *worker = std::make_unique<RecorderWorker>(hub_, options);
  (*worker)->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE((*worker)->IsRecording());
  std::this_thread::sleep_for(1s);
  drive.Hold();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stopAsked_.load(); }, 60s));
}

// A drive that pauses for seconds mid-recording costs nothing: the bytes
// wait in memory, no sound or picture is lost, the streams stay side by
// side and last as long as the recording, and the user is told nothing.
TEST_F(RecordingSimTest, ADriveThatPausesCostsTheRecordingNothing) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  HeldDrive drive;
  RecorderWorkerOptions options = Options();
  options.driveFile = drive.Wrap();
  StartMicrophoneFeed();
  auto worker = std::make_unique<RecorderWorker>(hub_, options);
  const auto started = std::chrono::steady_clock::now();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  std::this_thread::sleep_for(1500ms);
  drive.Hold();
  ASSERT_TRUE(drive.AwaitWriteHeld());
  std::this_thread::sleep_for(4s);
  drive.Release();
  std::this_thread::sleep_until(started + 8s);
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_FALSE(worker->LastRecordingFailed());

  const auto& counts = worker->GetStatistics();
  SCOPED_TRACE("captured " + std::to_string(counts.framesCaptured.load()) + ", dropped " +
               std::to_string(counts.framesDropped.load()) + " (the writer holding the encoder " +
               std::to_string(counts.framesDroppedWriterHeld.load()) + "), sound blocks dropped " +
               std::to_string(counts.soundBlocksDropped.load()) + ", sound lost ms " +
               std::to_string(counts.soundMicrosecondsLost.load() / 1000) +
               ", most bytes waiting " + std::to_string(counts.fileBytesWaitingAtMost.load()));
  // The pause was waited out in memory, not by the encoders: no picture
  // was dropped for a writer that held the encoder back.
  EXPECT_GT(counts.fileBytesWaitingAtMost.load(), 100u * 1024);
  EXPECT_EQ(counts.framesDroppedWriterHeld.load(), 0u);
  // A sound input held up for the pause would lose seconds; a busy machine
  // may cost a moment whatever the drive does.
  EXPECT_LT(counts.soundMicrosecondsLost.load(), 500000u);
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  EXPECT_EQ(counts.videoSamplesWritten.load(), report.video.size());
  EXPECT_EQ(counts.audioFramesWritten.load(), report.audio.size());
  const double fromFirstPicture = recorded - counts.firstPictureMs.load() / 1000.0;
  EXPECT_NEAR(SpanSeconds(report.video, 0.04), fromFirstPicture, 0.3);
  EXPECT_NEAR(SpanSeconds(report.audio, 1024.0 / 44100.0), fromFirstPicture, 0.3);
  EXPECT_LE(report.MaxStreamDrift(), 63000u);
  const auto texts = messages_.Texts();
  EXPECT_EQ(CountStartingWith(texts, "~21 "), 0u);
  EXPECT_EQ(CountStartingWith(texts, "~1 "), 0u) << "the stop waited for the drive";
}

// A stop while the drive still holds bytes back shows the saving animation
// until the last byte is on it; the save question comes after that.
TEST_F(RecordingSimTest, AStopThatWaitsForTheDriveShowsTheSavingAnimation) {
  HeldDrive drive;
  RecorderWorkerOptions options = Options();
  options.driveFile = drive.Wrap();
  StartMicrophoneFeed();
  auto worker = std::make_unique<RecorderWorker>(hub_, options);
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  std::this_thread::sleep_for(2s);
  drive.Hold();
  ASSERT_TRUE(drive.AwaitWriteHeld());
  auto stopped = std::async(std::launch::async,
                            [&] { worker->OnMVPStopRecorder(mvp::any(AskToSave)); });
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return CountStartingWith(messages_.Texts(), "~1 ") == 1; }, 60s));
  EXPECT_EQ(CountStartingWith(messages_.Texts(), kSaveQuestion), 0u);
  drive.Release();
  stopped.get();
  EXPECT_FALSE(worker->LastRecordingFailed());
  const auto texts = messages_.Texts();
  const auto shown = std::find_if(texts.begin(), texts.end(),
                                  [](const std::string& text) { return text.rfind("~1 ", 0) == 0; });
  const auto closed = std::find(texts.begin(), texts.end(), "~2 null");
  const auto asked = std::find(texts.begin(), texts.end(), kSaveQuestion);
  ASSERT_NE(closed, texts.end());
  ASSERT_NE(asked, texts.end());
  EXPECT_LT(shown, closed);
  EXPECT_LT(closed, asked);
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  EXPECT_TRUE(report.ok()) << report.Summary();
}

// A drive slower than the recording until no more bytes can wait: the user
// is told once that it is too slow, the recording stops as if asked to, and
// what reached the drive is a whole stream offered with the save question.
TEST_F(RecordingSimTest, ADriveThatCannotKeepUpIsToldOnceAndWhatReachedItIsOffered) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  HeldDrive drive;
  std::unique_ptr<RecorderWorker> worker;
  ASSERT_NO_FATAL_FAILURE(RecordUntilTheDriveCannotKeepUp(drive, &worker));
  drive.Release();
  worker->OnMVPStopRecorder(mvp::any(AskToSave));

  EXPECT_FALSE(worker->LastRecordingFailed());
  const auto texts = messages_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kDriveTooSlow), 1);
  EXPECT_EQ(CountStartingWith(texts, "~21 "), 1u);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "~9 stop 1"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kSaveQuestion), 1);
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  EXPECT_FALSE(report.video.empty());
  EXPECT_LE(worker->GetStatistics().fileBytesWaitingAtMost.load(), 256u * 1024);
  EXPECT_EQ(worker->GetStatistics().fileBytesWritten.load(),
            std::filesystem::file_size(FilePath()));
}

// A drive too slow for the recording got only a part of it: the save
// question says how many seconds its file holds of how many were recorded,
// just before it is asked. The file holds what the drive took until it fell
// behind; the recording ran on for seconds before it was stopped.
TEST_F(RecordingSimTest, TheSaveQuestionAfterADriveTooSlowSaysHowMuchWasSaved) {
  HeldDrive drive;
  std::unique_ptr<RecorderWorker> worker;
  ASSERT_NO_FATAL_FAILURE(RecordUntilTheDriveCannotKeepUp(drive, &worker));
  // Three seconds more recorded than the drive takes, as a stop answered
  // late would.
  std::this_thread::sleep_for(3s);
  drive.Release();
  worker->OnMVPStopRecorder(mvp::any(AskToSave));

  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  const std::uint64_t earliest = std::min(report.video.front().pts, report.audio.front().pts);
  const std::uint64_t latest = std::max(report.video.back().pts, report.audio.back().pts);
  const auto savedSeconds = static_cast<std::int64_t>((latest - earliest) / 90000);
  const auto recordedSeconds = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(worker->GetStatistics().recordedMs.load()) / 1000.0));
  EXPECT_GE(recordedSeconds, savedSeconds + 3);
  EXPECT_GT(worker->GetStatistics().fileBytesLeftOut.load(), 0u);

  const auto texts = messages_.Texts();
  const auto asked = std::find(texts.begin(), texts.end(), kSaveQuestion);
  ASSERT_NE(asked, texts.end());
  ASSERT_NE(asked, texts.begin());
  EXPECT_EQ(*(asked - 1), "27 short " + std::to_string(savedSeconds) + "/" +
                              std::to_string(recordedSeconds));
  EXPECT_EQ(CountStartingWith(texts, "27 "), 1u);
}

// A recording whose set-up fails (here a component that throws when told of
// the microphone) tells the user that no recording was made, asks for its
// own stop and leaves no file for the next start to offer.
TEST_F(RecordingSimTest, FailedSetUpTellsTheUserAndLeavesNoFile) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  hub_->_presenter->Subscribe(Model_Model_StartMonitoringMicrophone, [](mvp::any) {
    throw std::runtime_error("the microphone monitor cannot start");
  });
  auto worker = MakeWorker();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return Has(messages_.Texts(), "~9 stop 0"); }, 60s));
  worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));

  EXPECT_TRUE(worker->LastRecordingFailed());
  EXPECT_FALSE(worker->IsRecording());
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
  const auto texts = messages_.Texts();
  ExpectStoppedWithoutSaving(texts);
  EXPECT_TRUE(Has(texts, kNotStarted));
}

// The recording's microphone check says when it starts and when it ends.
TEST_F(RecordingSimTest, MicrophoneCheckLogsItsStartAndItsEnd) {
  testsupport::TemporaryLog log("recording_sim_test");
  StartMicrophoneFeed();
  auto worker = MakeWorker();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(log.WaitFor("Start CaptureMicrophoneCheckWork ID:"));
  EXPECT_FALSE(log.Contains("End CaptureMicrophoneCheckWork ID:"));
  worker->OnMVPStopRecorder(mvp::any(AskToSave));

  const std::string id = WideToAnsi(worker->GetRecordOptions()._micId);
  ASSERT_FALSE(id.empty());
  const std::string text = log.Text();
  const auto start = text.find("Start CaptureMicrophoneCheckWork ID:" + id + "\n");
  const auto end = text.find("End CaptureMicrophoneCheckWork ID:" + id + "\n");
  ASSERT_NE(start, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(start, end);
}

// A microphone that goes quiet is opened again once more than two whole
// seconds have passed since its last block, not after exactly two. A re-open
// shows as the input level set back to 100.
TEST_F(RecordingSimTest, QuietMicrophoneIsReopenedAfterThreeSecondsNotTwo) {
  std::atomic<std::int64_t> now{1000};
  RecorderWorkerOptions options;
  options.recorderFolder = [this] { return folder_.path(); };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = messages_.QueuedSink();
  options.steadySeconds = [&now] { return now.load(); };
  options.micCheckPeriod = 20ms;
  RecorderWorker worker(hub_, options);
  StartMicrophoneFeed();
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return sound_->RunningStreams("sim-microphone") > 0; }, 10s));
  std::this_thread::sleep_for(300ms);
  StopMicrophoneFeed();
  std::this_thread::sleep_for(200ms);
  sound_->SetInputVolume("sim-microphone", 50);

  now = 1002;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sound_->InputVolume("sim-microphone"), 50);

  now = 1003;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return sound_->InputVolume("sim-microphone") == 100; }, 10s));
  worker.OnMVPStopRecorder(mvp::any(AskToSave));
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// A 5K display is larger than a standard frame chunk: its frames are made to
// its size, whether it is that large from the start or grows during the
// recording, and its pictures reach the file, scaled to the encoder's size.
class FiveKDisplayTest : public RecordingSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FiveKDisplayTest, IsRecordedInFramesOfItsSize) {
  const bool growsDuringTheRecording = GetParam();
  testsupport::TemporaryLog log("recording_sim_test");
  const platform::display::Rect fiveK{0, 0, 5120, 2880};
  if (!growsDuringTheRecording) display_->SetMonitorRect(L"\\\\.\\DISPLAY1", fiveK);
  auto worker = MakeWorker();
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  const auto& counts = worker->GetStatistics();
  if (growsDuringTheRecording) {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counts.framesEncoded.load() >= 3; }, 120s));
    display_->SetMonitorRect(L"\\\\.\\DISPLAY1", fiveK);
    ASSERT_TRUE(log.WaitFor("frames sized to the display: 5120x2880", 60s)) << log.Text();
  }
  const std::uint64_t before = counts.framesEncoded.load();
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return counts.framesEncoded.load() >= before + 10; }, 120s));
  worker->OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_FALSE(worker->LastRecordingFailed());

  // The duplication starts over once when the display changes, nothing more.
  EXPECT_LE(counts.captureFailures.load(), growsDuringTheRecording ? 1u : 0u);
  EXPECT_FALSE(log.Contains("the screen gives no picture")) << log.Text();
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  ASSERT_TRUE(report.ok()) << report.Summary();
  EXPECT_GE(report.video.size(), 10u);
  // Pictures of a moving 5K pattern are large: the probe reads past its
  // default 5 MB and 5 s to see the first one.
  const auto probe = platform::process::Run(
      "ffprobe", {"-v", "error", "-probesize", "50M", "-analyzeduration", "20M", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height", "-of", "csv=p=0", FilePath()},
      120s);
  EXPECT_EQ(probe.output.substr(0, probe.output.find('\n')), "h264,1920,1080") << probe.output;
  const auto decode = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "error", "-probesize", "50M", "-analyzeduration", "20M", "-i",
                 FilePath(), "-f", "null", "-"},
      120s);
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
}

INSTANTIATE_TEST_SUITE_P(FiveK, FiveKDisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "GrowingDuringTheRecording" : "FromTheStart";
                         });

// What the display does during a recording, and what the capture then does.
struct OutageCase {
  const char* name;
  std::function<void(platform::display::SimDisplay&)> fail;
  std::function<void(platform::display::SimDisplay&)> recover;  // null: nothing to recover
  bool pictureWithoutRecovery;  // the other back end captures the display
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class CaptureOutageTest : public RecordingSimTest,
                          public ::testing::WithParamInterface<OutageCase> {};

constexpr char kNoPicture[] =
    "~21 text The screen cannot be captured; the recording has no picture for now.";

// A display that the capture cannot serve any more during a recording: the
// capture takes the window back end as it does at the start, retries at a
// bounded pace, logs the outage once rather than every attempt, and tells
// the user once when no picture comes.
TEST_P(CaptureOutageTest, SwitchesBackEndAndTellsTheUserOnce) {
  const OutageCase& c = GetParam();
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TemporaryLog log("recording_sim_test");
  RecorderWorkerOptions options = Options();
  options.noPictureNotice = 1500ms;
  RecorderWorker worker(hub_, options);
  const auto& counts = worker.GetStatistics();
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return counts.framesCaptured.load() >= 5; }, 60s));

  const auto failedAt = std::chrono::steady_clock::now();
  c.fail(*display_);
  ASSERT_TRUE(log.WaitFor("capture keeps failing,using GDI capture", 60s)) << log.Text();
  if (c.pictureWithoutRecovery) {
    ASSERT_TRUE(log.WaitFor("pictures again after", 60s)) << log.Text();
  } else {
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return Has(messages_.Texts(), kNoPicture); }, 60s));
    // The failures go on, and the user is not told again.
    const std::uint64_t told = counts.captureFailures.load();
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return counts.captureFailures.load() >= told + 25; }, 60s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - failedAt).count();
    // A frame interval between attempts at most, not a busy loop.
    EXPECT_LE(static_cast<double>(counts.captureFailures.load()), 30.0 * seconds + 20.0);
    EXPECT_TRUE(log.Contains("the screen gives no picture: ")) << log.Text();
    c.recover(*display_);
    ASSERT_TRUE(log.WaitFor("pictures again after", 60s)) << log.Text();
  }
  const std::uint64_t captured = counts.framesCaptured.load();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return counts.framesCaptured.load() >= captured + 5; },
                                     60s));
  worker.OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_FALSE(worker.LastRecordingFailed());

  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "Capture failed."), 1u) << text;
  EXPECT_EQ(CountOf(text, "capture keeps failing,using GDI capture"), 1u) << text;
  EXPECT_EQ(CountOf(text, "the screen gives no picture: "), c.pictureWithoutRecovery ? 0u : 1u)
      << text;
  const auto texts = messages_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kNoPicture),
            c.pictureWithoutRecovery ? 0 : 1);
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  EXPECT_TRUE(report.ok()) << report.Summary();
}

const std::wstring kSimPrimary = L"\\\\.\\DISPLAY1";

INSTANTIATE_TEST_SUITE_P(
    Outages, CaptureOutageTest,
    ::testing::Values(
        // Turned to portrait: duplication refuses the display, the window
        // back end records it.
        OutageCase{"TurnedPortrait",
                   [](platform::display::SimDisplay& display) {
                     display.SetMonitorRect(kSimPrimary, platform::display::Rect{0, 0, 1080, 1920});
                   },
                   nullptr, true},
        // The duplicated output is gone (the display was replaced under
        // another name): duplication fails for good, the window back end
        // records the desktop.
        OutageCase{"DuplicationRefused",
                   [](platform::display::SimDisplay& display) {
                     display.SetMonitors({platform::display::SimDisplay::Monitor{
                         L"\\\\.\\DISPLAY2", platform::display::Rect{0, 0, 1920, 1080}, 0, 2,
                         true}});
                   },
                   nullptr, true},
        // The display is lost to every back end until it comes back.
        OutageCase{"DisplayLost",
                   [](platform::display::SimDisplay& display) {
                     display.SetDeviceAvailable(false);
                     display.LoseDevice();
                   },
                   [](platform::display::SimDisplay& display) {
                     display.SetDeviceAvailable(true);
                   },
                   false}),
    [](const ::testing::TestParamInfo<OutageCase>& param) { return param.param.name; });

}  // namespace

namespace {

constexpr char kNoSystemSound[] =
    "~21 text The computer's sound cannot be recorded; the recording has no computer sound for "
    "now.";

}  // namespace

// The default output goes away during a recording (its sound server ended)
// and comes back: its capture starts again by itself. While it stays away the
// user is told once and the log says so once, not every attempt.
TEST_F(RecordingSimTest, SystemSoundComesBackWithItsOutputAndItsLossIsToldOnce) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TemporaryLog log("recording_sim_test");
  RecorderWorkerOptions options = Options();
  options.systemSoundCheckPeriod = 20ms;
  options.noSystemSoundNotice = 300ms;
  StartMicrophoneFeed();
  RecorderWorker worker(hub_, options);
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(log.WaitFor("create system sound capture:true", 60s)) << log.Text();

  platform::audio::SimEndpoint speaker;
  speaker.id = "sim-speaker";
  speaker.name = "Speakers";
  sound_->RemoveEndpoint(speaker.id);
  ASSERT_TRUE(log.WaitFor("system sound capture ended", 60s)) << log.Text();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Has(messages_.Texts(), kNoSystemSound); }, 60s));

  sound_->AddEndpoint(speaker);
  sound_->SetDefaultForAllRoles(platform::audio::Flow::kRender, speaker.id);
  ASSERT_TRUE(log.WaitFor("system sound captured again after ms:", 60s)) << log.Text();
  // The capture and the silence played beside it.
  EXPECT_EQ(sound_->RunningStreams(speaker.id), 2);
  worker.OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  StopMicrophoneFeed();
  EXPECT_FALSE(worker.LastRecordingFailed());

  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "system sound capture ended"), 1u) << text;
  EXPECT_EQ(CountOf(text, "system sound captured again after ms:"), 1u) << text;
  EXPECT_EQ(CountOf(text, "the system sound cannot be captured"), 1u) << text;
  // The attempts while the output was away (every 20 ms until the notice,
  // at 300 ms) left no line of their own.
  EXPECT_EQ(CountOf(text, "start capture failed."), 0u) << text;
  EXPECT_EQ(CountOf(text, "pick device failed."), 0u) << text;
  EXPECT_EQ(CountOf(text, "can not stop"), 0u) << text;
  const auto texts = messages_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kNoSystemSound), 1);
  const auto report = testsupport::CheckTransportStreamFile(FilePath());
  EXPECT_TRUE(report.ok()) << report.Summary();
}
