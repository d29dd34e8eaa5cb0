// The recording model's control: which start requests it lets through and
// what it sends for each, the start and stop of a recording, and every order
// of start and stop requests. The recording itself is a stand-in that runs
// until the stop.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hub/RecordingsDrive.h"
#include "hub/UserNotice.h"
#include "platform/clock/sim_clock.h"
#include "platform/fs/file_place.h"
#include "platform/fs/output_file.h"
#include "recording/RecorderWorker.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/recording/recorded_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"
#include "tests/support/tmpfs_mount.h"

namespace {

// A failed drive's folder is remembered in the settings: the test's own.
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();

using recordingtest::RecordedMessages;
using testsupport::WaitUntil;
using Texts = std::vector<std::string>;

MicrophoneDevice Mic(const std::wstring& id, const std::wstring& name) {
  MicrophoneDevice device;
  device.id = id;
  device.name = name;
  return device;
}

// A recording that runs until the stop, and may be held there a while.
class StandInRecording {
 public:
  void Run(RecorderWorker& worker) {
    ++runs_;
    while (worker.IsCaptureRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !hold_; });
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  bool Stopping() const { return stopping_; }
  int Runs() const { return runs_; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> runs_{0};
};

struct Machine {
  double freeSpace = 100.0;
  std::list<MicrophoneDevice> microphones;
  std::string folder;
};

class RecorderControl {
 public:
  explicit RecorderControl(Machine machine, std::function<void()> fileLossJudged = {})
      : machine_(std::move(machine)) {
    hub_ = std::make_shared<MvpManager>();
    messages_.Listen(*hub_, recordingtest::EmittedIds());
    RecorderWorkerOptions options;
    options.freeSpaceGB = [this] { return machine_.freeSpace; };
    options.listMicrophones = [this] { return machine_.microphones; };
    options.recorderFolder = [this] { return machine_.folder; };
    options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
    options.post = messages_.QueuedSink();
    options.recordWork = [this](const std::string&) { recording_.Run(*worker_); };
    options.fileLossJudged = std::move(fileLossJudged);
    worker_ = std::make_unique<RecorderWorker>(hub_, options);
  }

  RecorderWorker& worker() { return *worker_; }
  RecordedMessages& messages() { return messages_; }
  StandInRecording& recording() { return recording_; }
  MvpManager& hub() { return *hub_; }
  void Destroy() { worker_.reset(); }

  // Starts a recording and forgets its messages.
  void StartRecording() {
    worker_->OnMVPStartRecorder(mvp::any(nullptr));
    ASSERT_TRUE(worker_->IsRecording());
    messages_.Clear();
  }

 private:
  Machine machine_;
  std::shared_ptr<MvpManager> hub_;
  RecordedMessages messages_;
  StandInRecording recording_;
  std::unique_ptr<RecorderWorker> worker_;
};

struct FilterCase {
  const char* name;
  double freeSpace;
  std::list<MicrophoneDevice> microphones;
  Texts expected;
  RecordOptions expectedOptions;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class StartFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(StartFilterTest, SendsTheMessagesOfItsBranch) {
  const FilterCase& c = GetParam();
  Machine machine;
  machine.freeSpace = c.freeSpace;
  machine.microphones = c.microphones;
  RecorderControl control(machine);
  RecordOptions previous;
  previous._micId = L"old-id";
  previous._micName = L"old name";
  control.worker().OnMVPSetRecordOptions(mvp::any(previous));

  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));

  EXPECT_EQ(control.messages().Texts(), c.expected);
  const RecordOptions options = control.worker().GetRecordOptions();
  EXPECT_EQ(options._useDefaultMic, c.expectedOptions._useDefaultMic);
  EXPECT_EQ(options._micId, c.expectedOptions._micId);
  EXPECT_EQ(options._micName, c.expectedOptions._micName);
  EXPECT_FALSE(control.worker().IsRecording());
}

const std::list<MicrophoneDevice> kOneMic = {Mic(L"id-a", L"Mic A")};
const std::list<MicrophoneDevice> kThreeMics = {Mic(L"id-c", L"Mic C"), Mic(L"id-a", L"Mic A"),
                                                Mic(L"id-b", L"Mic B")};
const RecordOptions kUnchanged{false, L"old-id", L"old name"};

INSTANTIATE_TEST_SUITE_P(
    Table, StartFilterTest,
    ::testing::Values(
        FilterCase{"NoDrive", -1.0, kOneMic, {"~23 null"}, kUnchanged},
        FilterCase{"Below1G", 0.99, kOneMic, {"~7 tip 3", "~16 mcu 3"}, kUnchanged},
        FilterCase{"Exactly1G", 1.0, kOneMic, {"~7 tip 2", "~16 mcu 2"}, kUnchanged},
        FilterCase{"Below3G", 2.99, kOneMic, {"~7 tip 2", "~16 mcu 2"}, kUnchanged},
        FilterCase{"Exactly3GNoMic", 3.0, {}, {"~7 tip 4"}, {true, L"old-id", L"old name"}},
        FilterCase{"OneMic", 3.0, kOneMic, {"~7 tip 5"}, {true, L"id-a", L"Mic A"}},
        FilterCase{"ThreeMics", 3.0, kThreeMics,
                   {"~3 mics id-c/Mic C id-a/Mic A id-b/Mic B"}, kUnchanged}),
    [](const ::testing::TestParamInfo<FilterCase>& param) { return param.param.name; });

TEST(StartFilterTest, RequestWhileRecordingSendsNothing) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  machine.microphones = kOneMic;
  RecorderControl control(machine);
  control.StartRecording();

  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_TRUE(control.messages().Texts().empty());
}

TEST(StartFilterTest, MicrophoneGoneBetweenCountAndCopyStillCountsDown) {
  int calls = 0;
  RecorderWorkerOptions options;
  RecordedMessages messages;
  options.freeSpaceGB = [] { return 50.0; };
  options.listMicrophones = [&calls]() -> std::list<MicrophoneDevice> {
    return ++calls <= 2 ? kOneMic : std::list<MicrophoneDevice>{};
  };
  options.post = messages.QueuedSink();
  RecorderWorker worker(std::make_shared<MvpManager>(), options);

  worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(messages.Texts(), Texts({"~7 tip 5"}));
  EXPECT_TRUE(worker.GetRecordOptions()._micId.empty());
}

TEST(RecorderStartTest, SendsItsMessagesInOrderAndCreatesTheNamedFile) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);

  control.worker().OnMVPStartRecorder(mvp::any(nullptr));

  const std::string path = folder.path() + "\\TavixRecorder_2024-03-02_09-05-03.ts";
  EXPECT_EQ(control.messages().Texts(),
            Texts({"11 files " + path, "14 null", "5 null", "16 mcu 0", "~205 null"}));
  EXPECT_TRUE(control.worker().IsRecording());
  EXPECT_EQ(testsupport::ListFiles(folder.path()),
            std::vector<std::string>({folder.path() + "/TavixRecorder_2024-03-02_09-05-03.ts"}));
  EXPECT_TRUE(WaitUntil([&] { return control.recording().Runs() == 1; }, std::chrono::seconds(5)));
}

// A link at the recording's name (to a document outside) and a recording of
// the same second (the clock went back) stay as they are: the recording takes
// the next free name, which the conversion is given, and the log says so.
TEST(RecorderStartTest, WhatIsAtTheNameStaysAndTheRecordingTakesAFreeName) {
  testsupport::TemporaryLog log("recorder_control_test");
  testsupport::TempFolder folder;
  testsupport::TempFolder outside;
  const std::string document = outside.path() + "/document";
  std::ofstream(document) << "a document";
  const std::string named = folder.path() + "/TavixRecorder_2024-03-02_09-05-03.ts";
  std::filesystem::create_symlink(document, named);
  std::ofstream(folder.path() + "/TavixRecorder_2024-03-02_09-05-03_2.ts") << "older recording";
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);

  control.worker().OnMVPStartRecorder(mvp::any(nullptr));

  const std::string path = folder.path() + "\\TavixRecorder_2024-03-02_09-05-03_3.ts";
  ASSERT_TRUE(control.worker().IsRecording());
  EXPECT_EQ(control.messages().Texts().front(), "11 files " + path);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() +
                                               "/TavixRecorder_2024-03-02_09-05-03_3.ts"));
  EXPECT_TRUE(std::filesystem::is_symlink(named));
  EXPECT_EQ(testsupport::ReadFile(document), "a document");
  EXPECT_EQ(testsupport::ReadFile(folder.path() + "/TavixRecorder_2024-03-02_09-05-03_2.ts"),
            "older recording");
  EXPECT_TRUE(log.Contains("the file name is taken, it stays as it is: " + folder.path() +
                           "\\TavixRecorder_2024-03-02_09-05-03.ts | the recording is written to " +
                           path))
      << log.Text();
  control.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
}

// What the tray shows when a recording could not be set up.
constexpr char kNotStarted[] = "~21 text The recording could not be started. Please try again.";

// A sound system that cannot be asked about the microphones (it does not
// answer) refuses the start with the tray notice, at whichever look the
// listing fails; no tip is shown and the options stay as they were.
struct UnlistedCase {
  const char* name;
  std::list<MicrophoneDevice> microphones;
  int failingLook;  // 1: the first look at the microphones
};

void PrintTo(const UnlistedCase& c, std::ostream* os) { *os << c.name; }

class UnlistedMicrophonesTest : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedMicrophonesTest, RefuseTheStartWithTheNotice) {
  const UnlistedCase& c = GetParam();
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  int looks = 0;
  RecorderWorkerOptions options;
  RecordedMessages messages;
  options.freeSpaceGB = [] { return 50.0; };
  options.listMicrophones = [&]() -> std::optional<std::list<MicrophoneDevice>> {
    if (++looks == c.failingLook) return std::nullopt;
    return c.microphones;
  };
  options.post = messages.QueuedSink();
  RecorderWorker worker(std::make_shared<MvpManager>(), options);

  worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));

  EXPECT_EQ(messages.Texts(), Texts{kNotStarted});
  EXPECT_FALSE(worker.IsRecording());
  EXPECT_TRUE(worker.GetRecordOptions()._micId.empty());
  EXPECT_FALSE(worker.GetRecordOptions()._useDefaultMic);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, UnlistedMicrophonesTest,
    ::testing::Values(UnlistedCase{"FirstLook", kOneMic, 1}, UnlistedCase{"Count", kOneMic, 2},
                      UnlistedCase{"CopyOfTheOne", kOneMic, 3},
                      UnlistedCase{"ListForTheChooser", kThreeMics, 3}),
    [](const ::testing::TestParamInfo<UnlistedCase>& param) { return param.param.name; });

TEST(RecorderStartTest, FileThatCannotBeCreatedLeavesTheProgramIdle) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path() + "/missing/deeper";
  RecorderControl control(machine);

  control.worker().OnMVPStartRecorder(mvp::any(nullptr));

  EXPECT_EQ(control.messages().Texts(), Texts{kNotStarted});
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_EQ(control.recording().Runs(), 0);
  // The next start, once the folder is usable, records.
}

TEST(RecorderStartTest, UnknownFolderNeverWritesAtTheRoot) {
  const std::string atRoot = "/TavixRecorder_2024-03-02_09-05-03.ts";
  std::remove(atRoot.c_str());
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  Machine machine;
  machine.folder = "";  // the folder could not be made
  RecorderControl control(machine);

  control.worker().OnMVPStartRecorder(mvp::any(nullptr));

  const bool writtenAtRoot = std::filesystem::exists(atRoot);
  std::remove(atRoot.c_str());
  EXPECT_FALSE(writtenAtRoot);
  EXPECT_EQ(control.messages().Texts(), Texts{kNotStarted});
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_EQ(control.recording().Runs(), 0);
}

TEST(RecorderStartTest, SecondStartWhileRecordingIsRefused) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();

  control.worker().OnMVPStartRecorder(mvp::any(nullptr));

  EXPECT_TRUE(control.messages().Texts().empty());
  EXPECT_TRUE(control.worker().IsRecording());
  control.worker().OnMVPStopRecorder(mvp::any(AskToSave));
  EXPECT_EQ(control.recording().Runs(), 1);
}

struct StopCase {
  const char* name;
  int option;
  Texts expected;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RecorderStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(RecorderStopTest, StopsTheRecordingAndSendsItsMessages) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();

  control.worker().OnMVPStopRecorder(mvp::any(static_cast<StopRecorderOptions>(GetParam().option)));

  EXPECT_EQ(control.messages().Texts(), GetParam().expected);
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_TRUE(control.recording().Stopping());
}

INSTANTIATE_TEST_SUITE_P(
    Options, RecorderStopTest,
    ::testing::Values(
        StopCase{"AskToSave", AskToSave, {"6 null", "15 null", "16 mcu 1", "19 null", "7 tip 9"}},
        StopCase{"SaveWithoutAsking",
                 SaveWithoutAsking,
                 {"6 null", "15 null", "16 mcu 1", "19 null", "~12 convert 1 0 0"}},
        StopCase{"OtherValue", 7, {"6 null", "15 null", "16 mcu 1", "19 null"}}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST(RecorderStopTest, StopWhileIdleSendsNothing) {
  RecorderControl control(Machine{});
  control.worker().OnMVPStopRecorder(mvp::any(AskToSave));
  EXPECT_TRUE(control.messages().Texts().empty());
}

TEST(RecorderStopTest, WrongPayloadIsTurnedAway) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();

  control.worker().OnMVPStopRecorder(mvp::any(nullptr));
  control.worker().OnMVPStopRecorder(mvp::any(1));

  EXPECT_TRUE(control.messages().Texts().empty());
  EXPECT_TRUE(control.worker().IsRecording());
}

TEST(RecorderStopTest, TwoStopsAtOnceStopOnce) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();
  // Both stops find the recording before either has finished with it.
  control.recording().Hold();

  std::thread first([&] { control.worker().OnMVPStopRecorder(mvp::any(AskToSave)); });
  std::thread second([&] { control.worker().OnMVPStopRecorder(mvp::any(AskToSave)); });
  ASSERT_TRUE(WaitUntil([&] { return control.recording().Stopping(); }, std::chrono::seconds(5)));
  control.recording().Release();
  first.join();
  second.join();

  EXPECT_EQ(control.messages().Texts(),
            Texts({"6 null", "15 null", "16 mcu 1", "19 null", "7 tip 9"}));
}

// A stop finishing the last recording (its encoders flush for seconds on a
// busy machine) turns a start request away as a recording does: no tip, no
// countdown that would end in nothing or under the save question. Once the
// stop has sent its last message, requests count down again.
TEST(RecorderStopTest, StartDuringAStopIsRefusedAndALaterStartRecords) {
  testsupport::TempFolder folder;
  testsupport::TemporaryLog log("recorder_control_test");
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();
  control.recording().Hold();

  std::thread stop([&] { control.worker().OnMVPStopRecorder(mvp::any(AskToSave)); });
  ASSERT_TRUE(WaitUntil([&] { return control.recording().Stopping(); }, std::chrono::seconds(5)));
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  control.worker().OnMVPStartRecorder(mvp::any(nullptr));
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_NE(log.Text().find("已经开始录制流程，无法重复请求开始录制."), std::string::npos);
  control.recording().Release();
  stop.join();
  EXPECT_EQ(control.messages().Texts(),
            Texts({"6 null", "15 null", "16 mcu 1", "19 null", "7 tip 9"}));
  EXPECT_EQ(control.recording().Runs(), 1);

  control.messages().Clear();
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), Texts({"~7 tip 4"}));
  control.messages().Clear();
  control.worker().OnMVPStartRecorder(mvp::any(nullptr));
  EXPECT_TRUE(control.worker().IsRecording());
  EXPECT_TRUE(WaitUntil([&] { return control.recording().Runs() == 2; }, std::chrono::seconds(5)));
  control.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_FALSE(control.worker().IsRecording());
}

TEST(RecorderStopTest, StopRightAfterStartEndsTheRecording) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  for (int round = 0; round < 20; ++round) {
    control.worker().OnMVPStartRecorder(mvp::any(nullptr));
    control.worker().OnMVPStopRecorder(mvp::any(AskToSave));
    ASSERT_FALSE(control.worker().IsRecording()) << round;
  }
  EXPECT_EQ(control.recording().Runs(), 20);
}

// The files the recording control hands the disk watch, one a recording.
class WatchedFiles {
 public:
  explicit WatchedFiles(MvpManager& hub) {
    hub._presenter->Subscribe(Model_Model_WatchRecordingFile, [this](mvp::any value) {
      const auto* file = mvp::any_cast<RecordingFile>(&value);
      std::lock_guard<std::mutex> lock(mutex_);
      if (file != nullptr) files_.push_back(*file);
    });
  }
  std::vector<RecordingFile> Files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordingFile> files_;
};

// The disk watch reports the recording's file deleted or moved away: the
// user is told once, at once, and the recording stops without a save. A
// report about any other file (an ended recording's) changes nothing.
TEST(RecorderFileLostTest, TheUserIsToldOnceAndTheRecordingStopsWithoutASave) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  const WatchedFiles watchedFiles(control.hub());
  control.StartRecording();
  const std::vector<RecordingFile> watched = watchedFiles.Files();
  ASSERT_EQ(watched.size(), 1u);
  ASSERT_TRUE(watched[0]._place);
  EXPECT_EQ(watched[0]._place->Path(), folder.path() + "\\TavixRecorder_2024-03-02_09-05-03.ts");

  platform::fs::OutputFile otherFile;
  std::error_code error;
  ASSERT_TRUE(otherFile.Open(folder.path() + "/other.ts", &error));
  auto otherPlace = otherFile.Place(folder.path() + "/other.ts", &error);
  ASSERT_TRUE(otherPlace);
  RecordingFile other;
  other._place = std::make_shared<const platform::fs::FilePlace>(std::move(*otherPlace));
  control.worker().OnMVPRecordingFileLost(mvp::any(other));
  control.worker().OnMVPRecordingFileLost(mvp::any(RecordingFile()));
  control.worker().OnMVPRecordingFileLost(mvp::any(std::string("wrong")));
  EXPECT_TRUE(control.messages().Texts().empty());

  control.worker().OnMVPRecordingFileLost(mvp::any(watched[0]));
  control.worker().OnMVPRecordingFileLost(mvp::any(watched[0]));
  // The stop is asked for; the user hears why once it has freed the recorder.
  EXPECT_EQ(control.messages().Texts(), Texts({"~9 stop 0"}));
  control.messages().Clear();
  control.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_EQ(control.messages().Texts(),
            Texts({"6 null", "15 null", "16 mcu 1", "19 null",
                   "~21 text The recording's file was deleted or moved out of the recordings "
                   "folder; the recording stopped."}));
  EXPECT_TRUE(control.worker().LastRecordingFailed());
}

constexpr char kDriveGone[] =
    "~21 text The drive of the recording's file is gone; the recording stopped.";

// The drive of the recording's file no longer answers: the user hears that
// its drive is gone, once, whatever else is reported afterwards, and the
// recording stops without a save and without a claim about what it holds.
// The next start asks for a folder, saying why.
TEST(RecorderFileLostTest, ADriveGoneIsToldOnceAsSuch) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  const WatchedFiles watched(control.hub());
  control.StartRecording();
  ASSERT_EQ(watched.Files().size(), 1u);

  control.worker().OnMVPRecordingDriveGone(mvp::any(watched.Files()[0]));
  control.worker().OnMVPRecordingDriveGone(mvp::any(watched.Files()[0]));
  control.worker().OnMVPRecordingFileLost(mvp::any(watched.Files()[0]));
  EXPECT_EQ(control.messages().Texts(), Texts({"~9 stop 0"}));
  control.messages().Clear();
  control.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_EQ(control.messages().Texts(),
            Texts({"6 null", "15 null", "16 mcu 1", "19 null", kDriveGone}));
  EXPECT_TRUE(control.worker().LastRecordingFailed());

  // The next start asks for a folder once and says why, whatever the drive
  // shows now; the recording's folder is kept in the settings for the
  // search of the starts to come.
  EXPECT_EQ(ReadFailedDriveFoldersFromIni(), std::vector<std::string>{folder.path()});
  control.messages().Clear();
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(),
            Texts({"~21 text The drive of the last recording's file failed; please choose a "
                   "recordings folder.",
                   "~23 null"}));
  control.messages().Clear();
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), Texts({"~7 tip 4"}));
  RemoveFailedDriveFolderFromIni(folder.path());
}

// A loss report is judged (is it the running recording's file?) and marked
// in one hold. A stop and a new start that come while the report of the
// ended recording's file is judged wait for the mark: the new recording is
// not marked failed, and a loss of its own file is still told.
TEST(RecorderFileLostTest, AStopAndANewStartWhileALossIsJudgedKeepTheNewRecording) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl* control = nullptr;
  std::thread restart;
  bool firstJudgement = true;
  std::atomic<bool> restarted{false};
  RecorderControl judged(machine, [&] {
    if (!firstJudgement) return;
    firstJudgement = false;
    restart = std::thread([&] {
      control->worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
      control->worker().OnMVPStartRecorder(mvp::any(nullptr));
      restarted = true;
    });
    // Were the judgement and the mark apart, the new recording would start
    // here, before the mark. The wait ends with the restart or, while the
    // restart waits for the mark, after a while.
    WaitUntil([&] { return restarted.load(); }, std::chrono::seconds(1));
  });
  control = &judged;
  const WatchedFiles watched(judged.hub());
  judged.StartRecording();

  judged.worker().OnMVPRecordingFileLost(mvp::any(watched.Files()[0]));
  restart.join();
  ASSERT_TRUE(judged.worker().IsRecording());
  EXPECT_FALSE(judged.worker().LastRecordingFailed());
  ASSERT_EQ(watched.Files().size(), 2u);

  judged.messages().Clear();
  judged.worker().OnMVPRecordingFileLost(mvp::any(watched.Files()[1]));
  EXPECT_EQ(judged.messages().Texts(), Texts({"~9 stop 0"}));
  EXPECT_TRUE(judged.worker().LastRecordingFailed());
  judged.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
  EXPECT_EQ(judged.messages().Texts().back(),
            "~21 text The recording's file was deleted or moved out of the recordings folder; "
            "the recording stopped.");
}

// A recordings folder that is there but takes no files (a read-only volume)
// is of no more use than a missing drive: a start request, or a start that
// finds it so, tells the user why and asks for another folder, and nothing
// records. Once it can be written again, requests go on as ever.
TEST(RecorderReadOnlyFolderTest, AsksForAnotherFolderWithTheReason) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  testsupport::TmpfsMount volume(folder.path(), 1024 * 1024, /*readOnly=*/true);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  const Texts askedForAnother = {
      "~21 text The recordings folder cannot be written; please choose another folder.",
      "~23 null"};

  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), askedForAnother);
  control.messages().Clear();
  control.worker().OnMVPStartRecorder(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), askedForAnother);
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_EQ(control.recording().Runs(), 0);

  ASSERT_TRUE(volume.SetReadOnly(false)) << volume.failure();
  control.messages().Clear();
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), Texts({"~7 tip 4"}));
}

// A drive that takes no file while it stays mounted and the folder on it
// still looks writable: it fails when asked to, and is mended again.
class RefusingDrive {
 public:
  virtual ~RefusingDrive() = default;
  // Why the machine cannot play it (the test is skipped); empty when it can.
  virtual std::string Unplayable() const { return {}; }
  virtual std::string Folder() const = 0;
  virtual void Fail() = 0;
  virtual void Mend() = 0;
};

// A file is made, but not one of its bytes is taken (as a stick whose
// device fails under its FUSE program): the process's file size limit.
class DriveTakingNoBytes : public RefusingDrive {
 public:
  std::string Folder() const override { return folder_.path(); }
  void Fail() override { SetLimit(0); }
  void Mend() override { SetLimit(RLIM_INFINITY); }
  ~DriveTakingNoBytes() override { Mend(); }

 private:
  static void SetLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = bytes;
    limit.rlim_max = RLIM_INFINITY;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  testsupport::TempFolder folder_;
};

// A stick pulled out while the machine still reads its free space: its FUSE
// program ends and every call that reaches the drive fails.
class DriveGone : public RefusingDrive {
 public:
  DriveGone() : volume_(testsupport::FuseFileSystem::ExFat, mountPoint_.path(), "64M") {}
  std::string Unplayable() const override { return volume_.mounted() ? "" : volume_.failure(); }
  std::string Folder() const override { return mountPoint_.path(); }
  void Fail() override { ASSERT_TRUE(volume_.Kill()); }
  void Mend() override { ASSERT_TRUE(volume_.PlugInAgain()); }

 private:
  testsupport::TempFolder mountPoint_;
  testsupport::FuseVolume volume_;
};

struct RefusingDriveCase {
  const char* name;
  std::function<std::unique_ptr<RefusingDrive>()> make;
  // The start's own file cannot be made either (else it is, and the
  // recording's first write meets the failure).
  bool startRefused;
};

void PrintTo(const RefusingDriveCase& c, std::ostream* os) { *os << c.name; }

class RefusingDriveTest : public ::testing::TestWithParam<RefusingDriveCase> {};

// A recordings folder whose drive takes no file is of no more use than a
// missing drive, whatever error the drive gives: a start request tells the
// user why and asks for another folder instead of counting down to a
// recording that could only fail, and leaves nothing of its look in the
// folder. Once the drive is mended, requests go on as ever.
TEST_P(RefusingDriveTest, AStartAsksForAnotherFolderWithTheReason) {
  const RefusingDriveCase& c = GetParam();
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  std::unique_ptr<RefusingDrive> drive = c.make();
  if (!drive->Unplayable().empty()) GTEST_SKIP() << drive->Unplayable();
  Machine machine;
  machine.folder = drive->Folder();
  RecorderControl control(machine);
  const Texts askedForAnother = {
      "~21 text The recordings folder cannot be written; please choose another folder.",
      "~23 null"};

  ASSERT_NO_FATAL_FAILURE(drive->Fail());
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  const Texts filtered = control.messages().Texts();
  control.messages().Clear();
  if (c.startRefused) control.worker().OnMVPStartRecorder(mvp::any(nullptr));
  const Texts started = control.messages().Texts();
  ASSERT_NO_FATAL_FAILURE(drive->Mend());

  EXPECT_EQ(filtered, askedForAnother);
  if (c.startRefused) {
    EXPECT_EQ(started, askedForAnother);
  }
  EXPECT_FALSE(control.worker().IsRecording());
  EXPECT_EQ(control.recording().Runs(), 0);
  EXPECT_EQ(testsupport::ListFiles(drive->Folder()), std::vector<std::string>());

  control.messages().Clear();
  control.worker().OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(control.messages().Texts(), Texts({"~7 tip 4"}));
  EXPECT_EQ(testsupport::ListFiles(drive->Folder()), std::vector<std::string>());
  control.worker().OnMVPStartRecorder(mvp::any(nullptr));
  EXPECT_TRUE(control.worker().IsRecording());
  control.worker().OnMVPStopRecorder(mvp::any(SaveWithoutAsking));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, RefusingDriveTest,
    ::testing::Values(
        RefusingDriveCase{"TakesNoBytes",
                          [] { return std::make_unique<DriveTakingNoBytes>(); }, false},
        RefusingDriveCase{"Gone", [] { return std::make_unique<DriveGone>(); }, true}),
    [](const ::testing::TestParamInfo<RefusingDriveCase>& param) { return param.param.name; });

// The recordings folder's drive holds every call made on its own thread, as
// a drive that stopped answering does; a call the asker makes on its own
// thread passes (none should reach the drive there).
class HeldDrive {
 public:
  HeldDrive() {
    RecordingsDrive::Settings settings;
    settings.clock = &clock_;
    settings.driveOf = [](const std::string&) { return std::string("/held"); };
    settings.deviceWork = [](const std::string&) { return std::optional<std::uint64_t>(); };
    drive_ = std::make_unique<RecordingsDrive>(settings);
  }
  ~HeldDrive() { Release(); }

  RecordingsDrive* drive() { return drive_.get(); }
  // The thread that asks for the start.
  void SetAsker(std::thread::id asker) { asker_ = asker; }
  // Held when made off the asker's thread; counted.
  void Pass() {
    ++calls_;
    if (std::this_thread::get_id() == asker_.load()) return;
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [gate = gate_] { return gate->released; });
  }
  bool AwaitHeld() {
    std::unique_lock<std::mutex> lock(gate_->mutex);
    return gate_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate_->entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }
  // Moves the drive's clock on while the asker waits on it, until `done`.
  bool AdvanceUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    for (auto moved = std::chrono::milliseconds(0); moved <= bound;
         moved += std::chrono::milliseconds(250)) {
      WaitUntil([&] { return done() || clock_.NextDeadline().has_value(); },
                std::chrono::seconds(20));
      if (done()) return true;
      clock_.Advance(std::chrono::milliseconds(250));
    }
    return WaitUntil(done, std::chrono::seconds(20));
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  // Shared with the held call, which outlives the test's wait for it.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<int> calls_{0};
  std::atomic<std::thread::id> asker_{};
  platform::clock::ManualClock clock_;
  std::unique_ptr<RecordingsDrive> drive_;
};

constexpr char kFolderDriveNotAnswering[] =
    "~21 text The drive of the recordings folder does not answer; nothing is recorded. Please "
    "choose a recordings folder.";

// A start at a drive that holds its calls, at the request (free space, trial
// file) or at the countdown's end (the recording's file): the user hears
// within the drive's bound that it does not answer and is asked for another
// folder; further requests meanwhile are refused, none waits, and nothing
// is recorded. A start after it answers at once from what is known.
struct HeldStartCase {
  const char* name;
  bool atTheCountdownsEnd;
};

void PrintTo(const HeldStartCase& c, std::ostream* os) { *os << c.name; }

class HeldDriveStartTest : public ::testing::TestWithParam<HeldStartCase> {};

TEST_P(HeldDriveStartTest, TheUserHearsTheDriveDoesNotAnswerAndIsAskedForAFolder) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  HeldDrive held;
  RecordedMessages messages;
  std::atomic<int> recordings{0};
  RecorderWorkerOptions options;
  options.drive = held.drive();
  options.freeSpaceGB = [&held] {
    held.Pass();
    return 100.0;
  };
  options.recorderFolder = [&held, path = folder.path()] {
    held.Pass();
    return path;
  };
  options.listMicrophones = [] { return kOneMic; };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = messages.QueuedSink();
  options.recordWork = [&recordings](const std::string&) { ++recordings; };
  RecorderWorker worker(std::make_shared<MvpManager>(), options);

  auto judged = std::async(std::launch::async, [&] {
    held.SetAsker(std::this_thread::get_id());
    if (GetParam().atTheCountdownsEnd) {
      worker.OnMVPStartRecorder(mvp::any(nullptr));
    } else {
      worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
    }
  });
  ASSERT_TRUE(held.AwaitHeld());
  if (!GetParam().atTheCountdownsEnd) {
    // A second request while the first is judged: refused at once.
    worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
    EXPECT_TRUE(messages.Texts().empty());
  }
  ASSERT_TRUE(held.AdvanceUntil(
      [&] { return judged.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(21)));
  const Texts told{kFolderDriveNotAnswering, "~23 null"};
  EXPECT_EQ(messages.Texts(), told);
  EXPECT_FALSE(worker.IsRecording());

  // The drive still holds its call: the next request is answered at once.
  held.SetAsker(std::this_thread::get_id());
  messages.Clear();
  worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(messages.Texts(), told);
  held.Release();
  // The held call returns and may make the file it was asked for: the start
  // stopped waiting for it, so none stays. Calls are made in order: once a
  // later one is answered, the held one is over.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return held.drive()->Call<int>(folder.path(), "look", [] { return 1; }).outcome ==
               RecordingsDrive::Outcome::kAnswered;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_EQ(recordings, 0);
  RemoveFailedDriveFolderFromIni(folder.path());
}

INSTANTIATE_TEST_SUITE_P(Moments, HeldDriveStartTest,
                         ::testing::Values(HeldStartCase{"AtTheRequest", false},
                                           HeldStartCase{"AtTheCountdownsEnd", true}),
                         [](const ::testing::TestParamInfo<HeldStartCase>& param) {
                           return param.param.name;
                         });

// A folder remembered (from an earlier run) as on a failed drive: the first
// start asks for a folder at once, saying why, without a look at the drive;
// the next one, the user's answer, is judged as any other.
TEST(StartFilterTest, ARememberedFailedDriveIsAskedAboutOnceWithoutALook) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  ASSERT_TRUE(AddFailedDriveFolderToIni(folder.path()));
  std::atomic<int> looks{0};
  RecordedMessages messages;
  RecorderWorkerOptions options;
  options.freeSpaceGB = [&looks] {
    ++looks;
    return 100.0;
  };
  options.recorderFolder = [path = folder.path()] { return path; };
  options.listMicrophones = [] { return kOneMic; };
  options.post = messages.QueuedSink();
  RecorderWorker worker(std::make_shared<MvpManager>(), options);

  worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(messages.Texts(),
            Texts({"~21 text The drive of the last recording's file failed; please choose a "
                   "recordings folder.",
                   "~23 null"}));
  EXPECT_EQ(looks, 0);
  messages.Clear();
  worker.OnMVPStartRecordSignelFilter(mvp::any(nullptr));
  EXPECT_EQ(messages.Texts(), Texts({"~7 tip 5"}));
  EXPECT_GT(looks, 0);
  RemoveFailedDriveFolderFromIni(folder.path());
}

// The countdown ends on the windows' thread: the recording's file is made
// elsewhere, and nothing of the start reaches the drive from there.
TEST(RecorderHubTest, TheCountdownsEndMakesTheFileOffTheWindowsThread) {
  testsupport::TempFolder folder;
  std::atomic<bool> onTheWindowsThread{false};
  const auto windows = std::this_thread::get_id();
  RecordedMessages messages;
  RecorderWorkerOptions options;
  options.recorderFolder = [&, path = folder.path()] {
    if (std::this_thread::get_id() == windows) onTheWindowsThread = true;
    return path;
  };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = messages.QueuedSink();
  std::unique_ptr<RecorderWorker> worker;
  options.recordWork = [&worker](const std::string&) {
    while (worker->IsCaptureRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto hub = std::make_shared<MvpManager>();
  worker = std::make_unique<RecorderWorker>(hub, options);
  worker->Start();
  hub->_presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr));
  ASSERT_TRUE(WaitUntil([&] { return !messages.Texts().empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(worker->IsRecording());
  EXPECT_FALSE(onTheWindowsThread);
  worker->StopAtShutdown();
  hub->_presenter->StopWorkers();
}

// The drive of the recording's file is found gone while the stop waits for
// the recording's threads: the user hears it once the recorder is free, so a
// start asked for the moment the notice comes is judged, not refused.
TEST(RecorderStopTest, ANoticeOfTheStopComesOnceTheRecorderIsFree) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  RecordedMessages messages;
  std::unique_ptr<RecorderWorker> worker;
  std::atomic<bool> askedOnHearing{false};
  RecorderWorkerOptions options;
  options.freeSpaceGB = [] { return 100.0; };
  options.listMicrophones = [] { return kOneMic; };
  options.recorderFolder = [path = folder.path()] { return path; };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = [&](MvpType id, mvp::any value) {
    messages.QueuedSink()(id, value);
    if (id == Model_View_ShowTrayIconMsg && !askedOnHearing.exchange(true)) {
      worker->OnMVPStartRecordSignelFilter(mvp::any(nullptr));
    }
  };
  auto hub = std::make_shared<MvpManager>();
  const WatchedFiles watched(*hub);
  options.recordWork = [&](const std::string&) {
    while (worker->IsCaptureRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker->OnMVPRecordingDriveGone(mvp::any(watched.Files().at(0)));
  };
  worker = std::make_unique<RecorderWorker>(hub, options);
  worker->OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker->IsRecording());
  messages.Clear();

  worker->OnMVPStopRecorder(mvp::any(AskToSave));
  const std::vector<std::string> texts = messages.Texts();
  ASSERT_TRUE(askedOnHearing);
  ASSERT_GE(texts.size(), 2u);
  // The notice, then the request it brought judged: the failed drive's
  // folder question.
  EXPECT_EQ(texts[texts.size() - 3], kDriveGone);
  EXPECT_EQ(texts[texts.size() - 2],
            "~21 text The drive of the last recording's file failed; please choose a "
            "recordings folder.");
  EXPECT_EQ(texts.back(), "~23 null");
  RemoveFailedDriveFolderFromIni(folder.path());
}

// The drive is found gone during the recording, no stop pressed: the stop
// it asks for runs, and the user hears it once that stop has freed the
// recorder, so a start asked for the moment the notice comes is judged.
TEST(RecorderStopTest, ANoticeOfAFailureDuringTheRecordingComesOnceItsStopFreedTheRecorder) {
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  testsupport::TempFolder folder;
  RecordedMessages messages;
  std::unique_ptr<RecorderWorker> worker;
  std::atomic<bool> askedOnHearing{false};
  std::mutex stopMutex;
  std::future<void> stop;
  RecorderWorkerOptions options;
  options.freeSpaceGB = [] { return 100.0; };
  options.listMicrophones = [] { return kOneMic; };
  options.recorderFolder = [path = folder.path()] { return path; };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = [&](MvpType id, mvp::any value) {
    messages.QueuedSink()(id, value);
    if (id == ViewModel_Model_RequestStopRecord) {
      // The view model's answer, on a thread of its own as the hub's.
      std::lock_guard<std::mutex> lock(stopMutex);
      stop = std::async(std::launch::async, [&worker, value] { worker->OnMVPStopRecorder(value); });
    }
    if (id == Model_View_ShowTrayIconMsg && !askedOnHearing.exchange(true)) {
      worker->OnMVPStartRecordSignelFilter(mvp::any(nullptr));
    }
  };
  auto hub = std::make_shared<MvpManager>();
  const WatchedFiles watched(*hub);
  options.recordWork = [&](const std::string&) {
    worker->OnMVPRecordingDriveGone(mvp::any(watched.Files().at(0)));
    while (worker->IsCaptureRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  worker = std::make_unique<RecorderWorker>(hub, options);
  messages.Clear();
  worker->OnMVPStartRecorder(mvp::any(nullptr));

  ASSERT_TRUE(WaitUntil([&] { return askedOnHearing.load(); }, std::chrono::seconds(20)));
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    ASSERT_TRUE(stop.valid());
  }
  stop.wait();
  const std::vector<std::string> texts = messages.Texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], kDriveGone);
  EXPECT_EQ(texts[texts.size() - 2],
            "~21 text The drive of the last recording's file failed; please choose a "
            "recordings folder.");
  EXPECT_EQ(texts.back(), "~23 null");
  EXPECT_FALSE(worker->IsRecording());
  RemoveFailedDriveFolderFromIni(folder.path());
}

TEST(RecorderDestructionTest, DestroyingWhileRecordingStopsAndJoinsWithoutMessages) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.StartRecording();
  ASSERT_TRUE(WaitUntil([&] { return control.recording().Runs() == 1; }, std::chrono::seconds(5)));

  control.Destroy();

  EXPECT_TRUE(control.recording().Stopping());
  EXPECT_TRUE(control.messages().Texts().empty());
}

TEST(RecorderOptionsTest, OptionsAndFilterWindowCheckTheirPayload) {
  RecorderControl control(Machine{});
  control.worker().OnMVPSetRecordOptions(mvp::any(RecordOptions{true, L"id-x", L"Mic X"}));
  control.worker().OnMVPSetRecordOptions(mvp::any(std::wstring(L"wrong")));
  EXPECT_EQ(control.worker().GetRecordOptions()._micName, L"Mic X");
  EXPECT_TRUE(control.worker().GetRecordOptions()._useDefaultMic);

  control.worker().OnMVPSetFilterWindow(mvp::any(NativeWindowHandle(0x1234)));
  control.worker().OnMVPSetFilterWindow(mvp::any(42));
  EXPECT_EQ(control.worker().GetFilterWindow(), NativeWindowHandle(0x1234));
}

TEST(RecorderHubTest, RequestsOnTheHubReachTheHandlers) {
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.worker().Start();

  control.hub()._presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr));
  EXPECT_TRUE(WaitUntil([&] { return control.worker().IsRecording(); }, std::chrono::seconds(5)));
  control.hub()._presenter->AsyncEmit(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
  EXPECT_TRUE(WaitUntil([&] { return !control.worker().IsRecording(); }, std::chrono::seconds(5)));
  control.hub()._presenter->StopWorkers();
}

// Stop requests from every control at once (board, remote controller, tray,
// timer) wait for the recording's threads off the hub's four workers: other
// messages still go round meanwhile, and the recording stops once.
TEST(RecorderHubTest, StopsWaitingForTheRecordingLeaveTheHubServing) {
  constexpr int kProbe = 9999;
  testsupport::TempFolder folder;
  Machine machine;
  machine.folder = folder.path();
  RecorderControl control(machine);
  control.worker().Start();
  std::atomic<int> probes{0};
  control.hub()._presenter->Subscribe(kProbe, [&](mvp::any) { ++probes; });
  control.hub()._presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr));
  ASSERT_TRUE(WaitUntil([&] { return control.worker().IsRecording(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(WaitUntil([&] { return control.messages().Texts().size() == 5; },
                        std::chrono::seconds(5)));
  control.messages().Clear();
  control.recording().Hold();

  for (int i = 0; i < 4; ++i) {
    control.hub()._presenter->AsyncEmit(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
  }
  ASSERT_TRUE(WaitUntil([&] { return control.recording().Stopping(); }, std::chrono::seconds(5)));
  control.hub()._presenter->AsyncEmit(kProbe, mvp::any(nullptr));
  EXPECT_TRUE(WaitUntil([&] { return probes == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(control.messages().Texts().empty());

  control.recording().Release();
  const Texts stopped{"6 null", "15 null", "16 mcu 1", "19 null", "7 tip 9"};
  EXPECT_TRUE(WaitUntil([&] { return control.messages().Texts() == stopped; }, std::chrono::seconds(5)));
  control.hub()._presenter->StopWorkers();
  EXPECT_EQ(control.messages().Texts(), stopped);
}

struct SilenceCase {
  std::int64_t gap;
  bool reopens;
};

class MicrophoneSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(MicrophoneSilenceTest, ReopensOnlyAfterMoreThanTwoSeconds) {
  EXPECT_EQ(RecorderWorker::MicrophoneSilentTooLong(1000 + GetParam().gap, 1000),
            GetParam().reopens);
}

INSTANTIATE_TEST_SUITE_P(Gaps, MicrophoneSilenceTest,
                         ::testing::Values(SilenceCase{0, false}, SilenceCase{2, false},
                                           SilenceCase{3, true}, SilenceCase{60, true}));

}  // namespace
