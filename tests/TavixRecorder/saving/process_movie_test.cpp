#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <ostream>
#include <system_error>

#include "hub/RecordingsDrive.h"
#include "platform/clock/sim_clock.h"
#include "platform/fs/new_file.h"
#include "platform/process/process.h"
#include "saving/ProcessMovie.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"

namespace {

namespace fs = std::filesystem;
using savingtest::PostedMessages;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WaitUntil;

constexpr char kRecordingName[] = "TavixRecorder_2020-01-02_03-04-05";

// Fake converters. Each is called as:
// -y -fflags +discardcorrupt -i <ts> -codec copy -f mp4 <mp4>; the script
// finds the TS as $TS and the MP4 it writes as $OUT.
constexpr char kSucceeds[] = "truncate -s 10M \"$OUT\"\nexit 0\n";
constexpr char kFailsOnMissingInput[] =
    "echo \"$TS: No such file or directory\"\nprintf partial > \"$OUT\"\nexit 1\n";
constexpr char kHangs[] = "printf partial > \"$OUT\"\nexec sleep 30\n";
constexpr char kSucceedsWithoutWriting[] = "exit 0\n";
constexpr char kCrashes[] = "printf partial > \"$OUT\"\nkill -9 $$\n";
constexpr char kRunsOutOfSpace[] =
    "printf partial > \"$OUT\"\necho \"$OUT: No space left on device\"\nexit 1\n";

// What the tray icon shows when a recording was not saved.
constexpr char kNotSaved[] =
    "21 The recording could not be saved; its file stays in the recordings folder.";
// ... and when its file was deleted or moved away before it could be saved.
constexpr char kGone[] =
    "21 The recording's file was deleted or moved out of the recordings folder; the recording "
    "could not be saved.";
// ... and when it was converted but its MP4 could not be given any name.
constexpr char kKeptUnnamed[] =
    "21 The recording was converted, but its MP4 file could not be named; it is kept in the "
    "recordings folder under a name ending in \".mp4.part\" and plays once renamed to "
    "\".mp4\".";
constexpr char kNoRoom[] =
    "21 Not enough disk space to save the recording. Free some space; the recording is offered "
    "again at the next start.";
// ... and when its drive did not finish a sync in time.
constexpr char kDriveNotAnswering[] =
    "21 The drive of the recording's file does not answer; the recording could not be saved. "
    "It is offered again at the next start once the drive is back.";

enum class SyncStep { File, Folder };
enum class SyncTrouble { None, Fails, DiskFull, Hangs };

// A drive of the test's own in place of the syncs. It notes each sync with
// what the recordings folder holds then and whether the user was told
// anything yet, and makes the first sync of one kind fail or hang until
// released. Shared with the syncs, which may outlive the conversion's wait.
class TestDrive : public std::enable_shared_from_this<TestDrive> {
 public:
  TestDrive(std::string folder, const PostedMessages* told)
      : folder_(std::move(folder)), told_(told) {}

  void Trouble(SyncStep step, SyncTrouble trouble) {
    troubleStep_ = step;
    trouble_ = trouble;
  }

  void Install(ProcessMovieOptions* options) {
    auto self = shared_from_this();
    options->syncFile = [self](const platform::fs::HeldNewFile& file, std::error_code* error) {
      return self->Sync(SyncStep::File,
                        "sync file (" + std::to_string(file.Size().value_or(0)) + " bytes)", error);
    };
    options->syncFolder = [self](const std::string& folder, std::error_code* error) {
      return self->Sync(SyncStep::Folder, "sync folder " + folder, error);
    };
  }

  std::vector<std::string> Steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

  // Lets a hung sync go on; true once it has returned.
  bool Release() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return hanging_ == 0; });
  }

 private:
  // The files of the folder that the program holds open: a drive served by
  // a program keeps a name removed from an open file as a hidden file.
  std::string OpenInTheFolder() const {
    std::string open;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.parent_path() == fs::path(folder_)) {
        open += " " + target.filename().string();
      }
    }
    return open.empty() ? " none" : open;
  }

  bool Sync(SyncStep step, const std::string& what, std::error_code* error) {
    std::string seen = what + " |";
    for (const auto& file : testsupport::ListFiles(folder_)) seen += " " + fs::path(file).filename().string();
    seen += " | open:" + OpenInTheFolder();
    const auto texts = told_->Texts();
    const bool told = std::any_of(texts.begin(), texts.end(),
                                  [](const std::string& text) { return text != "1 true"; });
    seen += told ? " | told" : " | nothing told";
    std::unique_lock<std::mutex> lock(mutex_);
    steps_.push_back(seen);
    if (step != troubleStep_ || used_) return true;
    used_ = true;
    switch (trouble_) {
      case SyncTrouble::None:
        return true;
      case SyncTrouble::Fails:
        *error = std::make_error_code(std::errc::io_error);
        return false;
      case SyncTrouble::DiskFull:
        *error = std::make_error_code(std::errc::no_space_on_device);
        return false;
      case SyncTrouble::Hangs:
        ++hanging_;
        changed_.wait(lock, [&] { return released_; });
        --hanging_;
        changed_.notify_all();
        *error = std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
  }

  const std::string folder_;
  const PostedMessages* told_;
  SyncStep troubleStep_ = SyncStep::File;
  SyncTrouble trouble_ = SyncTrouble::None;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
  bool used_ = false;
  bool released_ = false;
  int hanging_ = 0;
};

class ProcessMovieTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Recordings()); }

  std::string Recordings() const { return temp_.path() + "/recordings"; }
  std::string Marker(const std::string& name) const { return temp_.path() + "/" + name; }
  std::string TsPath() const { return Recordings() + "/" + kRecordingName + ".ts"; }
  std::string Mp4Path() const { return Recordings() + "/" + kRecordingName + ".mp4"; }

  static void WriteText(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // Writes converttools/ffmpeg; the script first notes its arguments and
  // finds the TS (after "-i") and its output (the last argument).
  std::string WriteConverter(const std::string& body) const {
    const std::string folder = temp_.path() + "/converttools";
    fs::create_directories(folder);
    const std::string path = folder + "/ffmpeg";
    WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Marker("arguments") +
                        "'\nprevious=\nfor a in \"$@\"; do [ \"$previous\" = -i ] && TS=$a; "
                        "previous=$a; OUT=$a; done\n" +
                        body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // Waits for release before it writes the MP4, so a test can act while a
  // conversion runs; gives up after 20 s. Notes each TS file it is given in
  // Converted().
  std::string WriteConverterWaitingForRelease() const {
    return WriteConverter("printf '%s\\n' \"$TS\" >> '" + Marker("converted") +
                          "'\nprintf partial > \"$OUT\"\ntouch '" + Marker("started") +
                          "'\ni=0\nwhile [ ! -e '" + Marker("release") +
                          "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n[ -e '" +
                          Marker("release") + "' ] || exit 3\ntruncate -s 1M \"$OUT\"\n");
  }

  std::unique_ptr<ProcessMovie> MakeProcessMovie(
      const std::string& converter,
      std::chrono::milliseconds finishWait = std::chrono::seconds(60)) {
    ProcessMovieOptions options;
    options.convertToolPath = AnsiToWide(converter);
    options.finishWait = finishWait;
    options.post = posted_.Sink();
    return std::make_unique<ProcessMovie>(hub_, options);
  }

  // Its syncs go to the test's drive, and its calls to the drive are made
  // by an owner of the test's own, whose clock DriveClockUntil moves.
  std::unique_ptr<ProcessMovie> MakeProcessMovieOn(TestDrive& drive, const std::string& converter,
                                                   RecordingsDrive* owner = nullptr) {
    ProcessMovieOptions options;
    options.convertToolPath = AnsiToWide(converter);
    options.post = posted_.Sink();
    options.bytesPerExtraSecond = 0;
    options.drive = owner != nullptr ? owner : &owner_;
    drive.Install(&options);
    return std::make_unique<ProcessMovie>(hub_, options);
  }

  // Moves the owner's clock a look on each time someone has begun to wait on
  // it, until done: a drive that holds a call is judged silent after its
  // bound of that clock, whatever the real time.
  bool DriveClockUntil(const std::function<bool()>& done) {
    std::size_t advancedAt = 0;
    return WaitUntil(
        [&] {
          if (done()) return true;
          const std::size_t waits = clock_.WaitsBegun();
          if (waits > advancedAt) {
            advancedAt = waits;
            clock_.Advance(std::chrono::milliseconds(250));
          }
          return false;
        },
        std::chrono::seconds(90));
  }
  bool ConversionEnds() {
    return DriveClockUntil([&] { return posted_.Contains("207 null"); });
  }

  RecordingsDrive::Settings OwnerSettings() {
    RecordingsDrive::Settings settings;
    settings.clock = &clock_;
    settings.silentAfter = std::chrono::seconds(20);
    settings.progressLook = std::chrono::milliseconds(250);
    settings.driveOf = [](const std::string&) { return std::string("/recordings-drive"); };
    settings.deviceWork = [](const std::string&) { return std::optional<std::uint64_t>(); };
    return settings;
  }

  std::shared_ptr<TestDrive> MakeDrive() {
    return std::make_shared<TestDrive>(Recordings(), &posted_);
  }

  // leftovers: files of an earlier run, as the start-up scan hands them on.
  static void SetFiles(ProcessMovie& processMovie, const std::vector<std::string>& files,
                       bool leftovers = false) {
    MovieMetaDataContainer container;
    container._tsFilePaths = files;
    container._leftovers = leftovers;
    processMovie.OnMVPSetProcessMovieData(mvp::any(container));
  }

  static void SetPolicy(ProcessMovie& processMovie, std::int32_t policy, bool showAnimation,
                        bool showSaveComplete) {
    MovieConvertOptions options;
    options._policy = policy;
    options._showAnimation = showAnimation;
    options._showSaveComplete = showSaveComplete;
    processMovie.OnMVPSetProcessMoviePolicy(mvp::any(options));
  }

  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(Marker(name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> ConverterArguments() const { return Lines("arguments"); }
  std::vector<std::string> Converted() const { return Lines("converted"); }

  std::string Log() const { return log_.Text(); }

  testsupport::TemporaryLog log_{"process_movie_test"};
  // Outlives the owner and the calls it leaves behind.
  platform::clock::ManualClock clock_;
  // The tray messages in English.
  testsupport::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  TempFolder temp_;
  // Before the hub, so they outlive its workers.
  PostedMessages posted_;
  PostedMessages heard_;
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  RecordingsDrive owner_{OwnerSettings()};
};

struct ConverterCase {
  const char* name;
  const char* script;
  bool converted;
  const char* logLine;
  int limitMs;
  const char* notice;  // the tray message of a failure
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }

class ConverterOutcomeTest : public ProcessMovieTest,
                             public ::testing::WithParamInterface<ConverterCase> {};

TEST_P(ConverterOutcomeTest, FilesAndMessagesFollowTheOutcome) {
  const ConverterCase& c = GetParam();
  WriteText(TsPath(), "ts");
  auto processMovie =
      MakeProcessMovie(WriteConverter(c.script), std::chrono::milliseconds(c.limitMs));

  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  EXPECT_EQ(fs::exists(TsPath()), !c.converted);
  EXPECT_EQ(fs::exists(Mp4Path()), c.converted);
  // Nothing else: no unfinished MP4 is left beside them.
  EXPECT_EQ(testsupport::ListFiles(Recordings()).size(), 1u);
  const std::vector<std::string> expected =
      c.converted ? std::vector<std::string>{"1 true",        "211 " + Mp4Path(),
                                             "210 10.000000", "207 size 10.000000",
                                             "2 null",        "7 tip 10",
                                             "207 null"}
                  : std::vector<std::string>{"1 true", "207 size 0.000000", "2 null",
                                             c.notice, "207 null"};
  EXPECT_EQ(posted_.Texts(), expected);
  EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Converters, ConverterOutcomeTest,
    ::testing::Values(
        ConverterCase{"Succeeds", kSucceeds, true, "convert ts file finish.delete ts file.", 60000,
                      ""},
        ConverterCase{"FailsOnMissingInput", kFailsOnMissingInput, false,
                      "source TS file not exist.Path:", 60000, kNotSaved},
        ConverterCase{"HangsPastTheLimit", kHangs, false, "waitForFinished failed:timeout", 300,
                      kNotSaved},
        ConverterCase{"SucceedsWithoutWriting", kSucceedsWithoutWriting, false,
                      "the converter wrote no MP4 file", 60000, kNotSaved},
        ConverterCase{"Crashes", kCrashes, false, "exit status:CrashExit", 60000, kNotSaved},
        ConverterCase{"RunsOutOfSpace", kRunsOutOfSpace, false,
                      "convert ts file failed.delete mp4 file", 60000, kNoRoom}),
    [](const ::testing::TestParamInfo<ConverterCase>& param) { return param.param.name; });

// Only a leftover that the converter itself rejects is set aside; one that
// failed for any other reason stays a TS file for the next start.
struct LeftoverCase {
  const char* name;
  const char* script;
  int limitMs;
  bool setAside;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class LeftoverOutcomeTest : public ProcessMovieTest,
                            public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverOutcomeTest, OnlyARejectedRecordingIsSetAside) {
  const LeftoverCase& c = GetParam();
  WriteText(TsPath(), "ts");
  auto processMovie =
      MakeProcessMovie(WriteConverter(c.script), std::chrono::milliseconds(c.limitMs));
  SetFiles(*processMovie, {TsPath()}, true);
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  const std::string setAside = Recordings() + "/" + kRecordingName + ".ts.bad";
  EXPECT_EQ(testsupport::ListFiles(Recordings()),
            std::vector<std::string>{c.setAside ? setAside : TsPath()});
  EXPECT_EQ(ReadFile(c.setAside ? setAside : TsPath()), "ts");
}

INSTANTIATE_TEST_SUITE_P(
    Converters, LeftoverOutcomeTest,
    ::testing::Values(
        LeftoverCase{"FindsInvalidData",
                     "echo \"$TS: Invalid data found when processing input\"\nexit 1\n", 60000,
                     true},
        LeftoverCase{"FindsNoStreamToDescribe",
                     "echo \"$TS: could not find codec parameters\"\nexit 1\n", 60000, true},
        LeftoverCase{"Crashes", kCrashes, 60000, true},
        // As where /proc/self/fd cannot be had.
        LeftoverCase{"CannotOpenItsOutput", "echo \"$OUT: No such file or directory\"\nexit 1\n",
                     60000, false},
        LeftoverCase{"RunsOutOfSpace", kRunsOutOfSpace, 60000, false},
        LeftoverCase{"HangsPastTheLimit", kHangs, 300, false},
        LeftoverCase{"SucceedsWithoutWriting", kSucceedsWithoutWriting, 60000, false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& param) { return param.param.name; });

// On a drive that refuses the no-replace flag and hard links (FAT, exFAT),
// a recording still gets its MP4 and a rejected leftover is still set aside,
// each at a free name beside what is in the way.
TEST_F(ProcessMovieTest, WithoutTheNoReplaceFlagAndLinksFilesStillTakeFreeNames) {
  struct RefusedWhileTheTestRuns {
    RefusedWhileTheTestRuns() { platform::fs::SetRefusedRenamesForTesting({true, true}); }
    ~RefusedWhileTheTestRuns() { platform::fs::SetRefusedRenamesForTesting({}); }
  } refused;
  const std::string rejected = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  WriteText(rejected, "unreadable");
  WriteText(Mp4Path(), "an older recording");
  WriteText(rejected + ".bad", "set aside before");
  auto processMovie = MakeProcessMovie(WriteConverter(
      "if grep -q unreadable \"$TS\"; then echo \"$TS: Invalid data found when processing "
      "input\"; exit 1; fi\n" +
      std::string(kSucceeds)));
  SetFiles(*processMovie, {TsPath(), rejected}, true);
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  const std::string saved = Recordings() + "/" + kRecordingName + "_2.mp4";
  const std::string setAside = Recordings() + "/TavixRecorder_2020-01-02_03-04-06_2.ts.bad";
  EXPECT_EQ(testsupport::ListFiles(Recordings()),
            (std::vector<std::string>{Mp4Path(), saved, rejected + ".bad", setAside}));
  EXPECT_EQ(fs::file_size(saved), 10u * 1024 * 1024);
  EXPECT_EQ(ReadFile(Mp4Path()), "an older recording");
  EXPECT_EQ(ReadFile(rejected + ".bad"), "set aside before");
  EXPECT_EQ(ReadFile(setAside), "unreadable");
}

// A conversion that succeeded is never thrown away: when no free name is
// left for the MP4, it stays under its temporary name in place of the
// recording, and the user is told where it is. A leftover is not set aside.
TEST_F(ProcessMovieTest, ConvertedRecordingWithoutAnyFreeNameIsKeptAndTold) {
  WriteText(TsPath(), "ts");
  for (unsigned step = 0; step < platform::fs::kFreeNameTries; ++step) {
    WriteText(platform::fs::NumberedPath(Mp4Path(), ".mp4", step), "an older recording");
  }
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));
  SetFiles(*processMovie, {TsPath()}, true);
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  const std::string kept = Mp4Path() + ".part";
  EXPECT_EQ(fs::file_size(kept), 10u * 1024 * 1024);
  EXPECT_FALSE(fs::exists(TsPath()));
  EXPECT_FALSE(fs::exists(TsPath() + ".bad"));
  EXPECT_EQ(testsupport::ListFiles(Recordings()).size(), platform::fs::kFreeNameTries + 1);
  EXPECT_EQ(ReadFile(Mp4Path()), "an older recording");
  EXPECT_EQ(posted_.Texts(),
            (std::vector<std::string>{"1 true", "211 " + kept, "210 10.000000",
                                      "207 size 10.000000", "2 null", kKeptUnnamed, "207 null"}));
  EXPECT_NE(Log().find("the recording is kept as " + kept), std::string::npos) << Log();
}

TEST_F(ProcessMovieTest, LimitGrowsWithTheRecording) {
  // 3000 bytes at 100 bytes a second give 30 s beyond the 300 ms base, far
  // more than the converter's one second.
  WriteText(TsPath(), std::string(3000, 't'));
  ProcessMovieOptions options;
  options.convertToolPath = AnsiToWide(WriteConverter("sleep 1\n" + std::string(kSucceeds)));
  options.finishWait = std::chrono::milliseconds(300);
  options.bytesPerExtraSecond = 100;
  options.post = posted_.Sink();
  ProcessMovie processMovie(hub_, options);

  SetFiles(processMovie, {TsPath()});
  SetPolicy(processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(posted_.WaitFor("207 null", std::chrono::seconds(60)));
  EXPECT_TRUE(posted_.Contains("7 tip 10"));
  EXPECT_FALSE(fs::exists(TsPath()));
}

TEST_F(ProcessMovieTest, MissingConverterKeepsTheRecording) {
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(temp_.path() + "/converttools/ffmpeg.exe");
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_TRUE(fs::exists(TsPath()));
  EXPECT_EQ(posted_.Texts(),
            (std::vector<std::string>{"207 size 0.000000", kNotSaved, "207 null"}));
}

// The MP4 needs about the room of the TS file: with one byte less free the
// converter is not started, the recording stays and the user is told.
TEST_F(ProcessMovieTest, RecordingThatDoesNotFitTheFreeSpaceIsNotConverted) {
  WriteText(TsPath(), std::string(1000, 't'));
  ProcessMovieOptions options;
  options.convertToolPath = AnsiToWide(WriteConverter(kSucceeds));
  options.post = posted_.Sink();
  options.freeBytes = [this](const std::string& folder) {
    EXPECT_EQ(folder, Recordings());
    return std::optional<std::uint64_t>(999);
  };
  ProcessMovie processMovie(hub_, options);

  SetFiles(processMovie, {TsPath()});
  SetPolicy(processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_FALSE(fs::exists(Marker("arguments")));
  EXPECT_EQ(fs::file_size(TsPath()), 1000u);
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "207 size 0.000000", "2 null",
                                                       kNoRoom, "207 null"}));
  EXPECT_NE(Log().find("not enough free space to convert, the TS file stays.Path:" + TsPath() +
                       " | TS bytes:1000 | free bytes:999"),
            std::string::npos)
      << Log();
}

TEST_F(ProcessMovieTest, RecordingWithTheMp4NameIsLeftAlone) {
  WriteText(Mp4Path(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));
  SetFiles(*processMovie, {Mp4Path()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_EQ(ReadFile(Mp4Path()), "ts");
  EXPECT_FALSE(fs::exists(Marker("arguments")));
}

// The converter reads the TS by its absolute Linux path and writes the MP4
// through a descriptor it inherits, never by a name; an older MP4 at the name
// stays as it is and the recording is saved beside it.
TEST_F(ProcessMovieTest, ConverterGetsAbsoluteNativePathsAndAnOldMp4StaysAsItWas) {
  const testsupport::TemporaryDrive driveD;
  const std::string drive = driveD.path();
  fs::create_directories(drive + "/TavixRecorder");
  const std::string ts = std::string("d:\\TavixRecorder\\") + kRecordingName + ".ts";
  const std::string nativeStem = drive + "/TavixRecorder/" + kRecordingName;
  WriteText(nativeStem + ".ts", "ts");
  WriteText(nativeStem + ".mp4", "an older conversion");
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));

  SetFiles(*processMovie, {ts});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  const auto arguments = ConverterArguments();
  ASSERT_EQ(arguments.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.end() - 1),
            (std::vector<std::string>{"-y", "-fflags", "+discardcorrupt", "-i", nativeStem + ".ts",
                                      "-codec", "copy", "-f", "mp4"}));
  EXPECT_EQ(arguments.back().rfind("/proc/self/fd/", 0), 0u) << arguments.back();
  EXPECT_EQ(ReadFile(nativeStem + ".mp4"), "an older conversion");
  EXPECT_EQ(fs::file_size(nativeStem + "_2.mp4"), 10u * 1024 * 1024);
  EXPECT_EQ(testsupport::ListFiles(drive + "/TavixRecorder"),
            (std::vector<std::string>{nativeStem + ".mp4", nativeStem + "_2.mp4"}));
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{
                                 std::string("211 d:\\TavixRecorder\\") + kRecordingName + "_2.mp4",
                                 "210 10.000000", "207 size 10.000000", "207 null"}));
  EXPECT_NE(Log().find("the file name is taken, it stays as it is: d:\\TavixRecorder\\" +
                       std::string(kRecordingName) + ".mp4 | the recording is saved as " +
                       "d:\\TavixRecorder\\" + kRecordingName + "_2.mp4"),
            std::string::npos)
      << Log();
}

// A link planted at the unfinished MP4's name points at a document that the
// converter never writes; a file that appears at the final name while the
// converter runs is not replaced either.
TEST_F(ProcessMovieTest, NeitherALinkAtTheTemporaryNorAFileAppearingAtTheNameIsTouched) {
  TempFolder outside;
  const std::string document = outside.path() + "/document";
  WriteText(document, "a document");
  const std::string temporary = Mp4Path() + ".part";
  fs::create_symlink(document, temporary);
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  const std::string writtenAs = Recordings() + "/" + kRecordingName + "_2.mp4.part";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(writtenAs)));
  WriteText(Mp4Path(), "copied in meanwhile");
  WriteText(Marker("release"), "");
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  const std::string saved = Recordings() + "/" + kRecordingName + "_2.mp4";
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"211 " + saved, "210 1.000000",
                                                       "207 size 1.000000", "7 tip 10",
                                                       "207 null"}));
  EXPECT_EQ(fs::file_size(saved), 1024u * 1024u);
  EXPECT_EQ(ReadFile(Mp4Path()), "copied in meanwhile");
  EXPECT_TRUE(fs::is_symlink(temporary));
  EXPECT_EQ(ReadFile(document), "a document");
  EXPECT_FALSE(fs::exists(writtenAs));
  EXPECT_FALSE(fs::exists(TsPath()));
}

TEST_F(ProcessMovieTest, RelativeNameCannotBeReadAsAnOption) {
  const std::string cwd = temp_.path() + "/cwd";
  fs::create_directories(cwd);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);
  WriteText("-y.ts", "ts");
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));

  SetFiles(*processMovie, {"-y.ts"});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  const std::string here = fs::current_path().string();
  fs::current_path(previous);

  const auto arguments = ConverterArguments();
  ASSERT_EQ(arguments.size(), 10u);
  EXPECT_EQ(arguments[4], here + "/-y.ts");
  EXPECT_EQ(arguments.back().rfind("/proc/self/fd/", 0), 0u) << arguments.back();
  EXPECT_EQ(ReadFile(here + "/-y.mp4").size(), 10u * 1024 * 1024);
}

TEST_F(ProcessMovieTest, RealConverterRemuxesATransportStream) {
  const auto made = platform::process::Run(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
       "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=440:duration=1", "-c:v", "libx264", "-c:a", "aac", "-f", "mpegts", TsPath()},
      std::chrono::seconds(60));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ProcessMovieOptions options;  // the converter beside the program
  options.post = posted_.Sink();
  auto processMovie = std::make_unique<ProcessMovie>(hub_, options);

  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(posted_.WaitFor("207 null", std::chrono::seconds(60)));

  EXPECT_FALSE(fs::exists(TsPath()));
  EXPECT_EQ(ReadFile(Mp4Path()).substr(4, 4), "ftyp");
  EXPECT_TRUE(posted_.Contains("211 " + Mp4Path()));
  EXPECT_TRUE(posted_.Contains("7 tip 10"));
}

TEST_F(ProcessMovieTest, EmptyListShowsAndClosesWithoutConverter) {
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_EQ(posted_.Texts(),
            (std::vector<std::string>{"1 true", "2 null", "7 tip 10", "207 null"}));
  EXPECT_FALSE(fs::exists(Marker("arguments")));
}

TEST_F(ProcessMovieTest, SeveralFilesAreReportedOneByOneAndAFailureHidesTheSavedTip) {
  // Converts what exists and fails on a TS file that is gone, which is not
  // said to stay.
  const std::string gone = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  auto processMovie =
      MakeProcessMovie(WriteConverter("if [ -e \"$TS\" ]; then truncate -s 10M \"$OUT\"; exit 0; fi\n"
                                      "echo \"$TS: No such file or directory\"\nexit 1\n"));

  SetFiles(*processMovie, {TsPath(), gone});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(posted_.WaitFor("207 null"));

  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "211 " + Mp4Path(),
                                                       "210 10.000000", "207 size 10.000000",
                                                       "207 size 0.000000", "2 null", kGone,
                                                       "207 null"}));
  EXPECT_FALSE(fs::exists(TsPath()));
  EXPECT_TRUE(fs::exists(Mp4Path()));
}

TEST_F(ProcessMovieTest, DeletePolicyRemovesOnlyThePendingFiles) {
  const std::string other = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  WriteText(other, "ts");
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));

  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::DeleteFiles, true, true);
  EXPECT_FALSE(fs::exists(TsPath()));
  EXPECT_TRUE(fs::exists(other));

  // The list is spent: a convert policy now has nothing to convert.
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_FALSE(fs::exists(Marker("arguments")));
  EXPECT_TRUE(posted_.Texts() == std::vector<std::string>{"207 null"});
}

TEST_F(ProcessMovieTest, WrongPayloadsChangeNothing) {
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverter(kSucceeds));
  SetFiles(*processMovie, {TsPath()});
  processMovie->OnMVPSetProcessMovieData(mvp::any(std::string("elsewhere.ts")));
  processMovie->OnMVPSetProcessMoviePolicy(mvp::any(1));
  EXPECT_TRUE(posted_.Texts().empty());
  EXPECT_NE(Log().find("Arg Error | ArgTypeId:"), std::string::npos);
  EXPECT_NE(Log().find("MVP参数错误，错误参数为:"), std::string::npos);

  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_TRUE(fs::exists(Mp4Path()));
}

// The recording control sets the next recording's file on the GUI thread
// while the last one may still be converting.
TEST_F(ProcessMovieTest, NewListDuringAConversionDoesNotWaitAndIsKeptForLater) {
  const std::string next = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  WriteText(next, "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  SetFiles(*processMovie, {next});
  // Had the call waited for the conversion, the converter would have given
  // up by now and the conversion would be over.
  EXPECT_FALSE(posted_.Contains("207 null"));
  WriteText(Marker("release"), "");
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_FALSE(fs::exists(TsPath()));
  EXPECT_TRUE(fs::exists(next));

  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(next); }, std::chrono::seconds(20)));
}

TEST_F(ProcessMovieTest, DeletePolicyDuringAConversionSparesTheFileBeingConverted) {
  const std::string next = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  WriteText(next, "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, false);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  SetFiles(*processMovie, {next});
  SetPolicy(*processMovie, MovieConvertOptions::DeleteFiles, false, false);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_TRUE(fs::exists(TsPath()));
  WriteText(Marker("release"), "");
  ASSERT_TRUE(posted_.WaitFor("207 null"));
  EXPECT_TRUE(fs::exists(Mp4Path()));
}

TEST_F(ProcessMovieTest, SecondConvertPolicyWaitsAndFindsTheListSpent) {
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, false);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  std::thread secondPolicy(
      [&] { SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, false); });
  WriteText(Marker("release"), "");
  secondPolicy.join();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto texts = posted_.Texts();
        return std::count(texts.begin(), texts.end(), "207 null") == 2;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "211 " + Mp4Path(), "210 1.000000",
                                                       "207 size 1.000000", "2 null", "207 null",
                                                       "1 true", "2 null", "207 null"}));
}

// Three recordings in a row: the second is saved while the first still
// converts, and the third starts before the second's turn comes. The second
// is converted; the third, being written, is left alone.
TEST_F(ProcessMovieTest, QueuedSaveConvertsItsOwnRecordingNotTheOneBeingWritten) {
  const std::string second = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  const std::string third = Recordings() + "/TavixRecorder_2020-01-02_03-04-07.ts";
  WriteText(TsPath(), "ts");
  WriteText(second, "ts");
  WriteText(third, "being written");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  processMovie->Start();
  // As the recording control and the save button send them.
  auto recordingStarts = [&](const std::string& path) {
    MovieMetaDataContainer container;
    container._tsFilePaths = {path};
    hub_->_presenter->Emit(Model_Model_SetProcessMovieData, mvp::any(container));
  };
  auto userSaves = [&] {
    hub_->_presenter->Emit(
        ViewModel_Model_SetProcessMoviePolicy,
        mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles, false, false}));
  };

  recordingStarts(TsPath());
  userSaves();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));
  recordingStarts(second);
  userSaves();
  recordingStarts(third);
  WriteText(Marker("release"), "");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto texts = posted_.Texts();
        return std::count(texts.begin(), texts.end(), "207 null") == 2;
      },
      std::chrono::seconds(40)));

  EXPECT_EQ(Converted(), (std::vector<std::string>{TsPath(), second}));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(ProcessMovie::Mp4PathFor(second)));
  EXPECT_EQ(ReadFile(third), "being written");
  EXPECT_FALSE(fs::exists(ProcessMovie::Mp4PathFor(third)));
  hub_->_presenter->StopWorkers();
}

// Convert policies from the hub that wait for a running conversion (the
// user saving again and again) do so off the hub's four workers.
TEST_F(ProcessMovieTest, ConvertPoliciesWaitingForAConversionLeaveTheHubServing) {
  constexpr int kProbe = 9999;
  constexpr int kPolicies = 5;
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  processMovie->Start();
  std::atomic<int> probes{0};
  hub_->_presenter->Subscribe(kProbe, [&](mvp::any) { ++probes; });
  SetFiles(*processMovie, {TsPath()});
  MovieConvertOptions convert;
  convert._policy = MovieConvertOptions::ConvertFiles;
  hub_->_presenter->AsyncEmit(ViewModel_Model_SetProcessMoviePolicy, mvp::any(convert));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  for (int i = 1; i < kPolicies; ++i) {
    hub_->_presenter->AsyncEmit(ViewModel_Model_SetProcessMoviePolicy, mvp::any(convert));
  }
  hub_->_presenter->AsyncEmit(kProbe, mvp::any(nullptr));
  EXPECT_TRUE(WaitUntil([&] { return probes == 1; }, std::chrono::seconds(5)));
  EXPECT_FALSE(posted_.Contains("207 null"));

  WriteText(Marker("release"), "");
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto texts = posted_.Texts();
        return std::count(texts.begin(), texts.end(), "207 null") == kPolicies;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(Mp4Path()));
  hub_->_presenter->StopWorkers();
}

TEST_F(ProcessMovieTest, EndingDuringAConversionKeepsTheRecording) {
  WriteText(TsPath(), "ts");
  auto processMovie = MakeProcessMovie(WriteConverterWaitingForRelease());
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Marker("started")); }, std::chrono::seconds(20)));

  processMovie.reset();
  EXPECT_TRUE(fs::exists(TsPath()));
  EXPECT_FALSE(fs::exists(Mp4Path()));
  EXPECT_FALSE(posted_.Contains("7 tip 10"));
  EXPECT_TRUE(posted_.Contains("207 null"));
}

TEST_F(ProcessMovieTest, MessagesGoThroughTheHub) {
  WriteText(TsPath(), "ts");
  ProcessMovieOptions options;
  options.convertToolPath = AnsiToWide(WriteConverter(kSucceeds));
  ProcessMovie processMovie(hub_, options);
  processMovie.Start();
  heard_.Listen(*hub_, {Model_View_ShowAnimation, Model_View_CloseAnimation,
                        Model_View_ShowRecorderTipWindow, ViewModel_Model_ReportRecordingStop,
                        Model_Model_ReportSaveRecorded, Model_Model_ReportSaveRecordPlace});
  // The usage reports come on the conversion thread in the order sent, so the
  // closing report always follows the file's size.
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, int>> reports;
  for (MvpType id : {Model_Model_ReportSaveRecordPlace, Model_Model_ReportSaveRecorded,
                     ViewModel_Model_ReportRecordingStop}) {
    hub_->_presenter->Subscribe(id, [&, id](mvp::any value) {
      std::lock_guard<std::mutex> lock(mutex);
      const bool closing = mvp::any_cast<std::nullptr_t>(&value) != nullptr;
      reports.emplace_back(std::this_thread::get_id(), closing ? 0 : static_cast<int>(id));
    });
  }

  MovieMetaDataContainer container;
  container._tsFilePaths = {TsPath()};
  hub_->_presenter->Emit(Model_Model_SetProcessMovieData, mvp::any(container));
  // Sent on this thread, so the handler is over before the model goes.
  hub_->_presenter->Emit(
      ViewModel_Model_SetProcessMoviePolicy,
      mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles, true, true}));
  // Queued messages may run side by side: what arrives is checked, not when.
  for (const std::string& text :
       {std::string("1 true"), "211 " + Mp4Path(), std::string("210 10.000000"),
        std::string("207 size 10.000000"), std::string("2 null"), std::string("7 tip 10"),
        std::string("207 null")}) {
    EXPECT_TRUE(heard_.WaitFor(text)) << text;
  }
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size() >= 4;
      },
      std::chrono::seconds(20)));
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<int> order = {Model_Model_ReportSaveRecordPlace, Model_Model_ReportSaveRecorded,
                                  ViewModel_Model_ReportRecordingStop, 0};
  ASSERT_EQ(reports.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(reports[i].second, order[i]) << i;
    EXPECT_EQ(reports[i].first, reports[0].first) << "one thread delivers them all";
  }
  EXPECT_NE(reports[0].first, std::this_thread::get_id());
}

// Saved means on the drive: the MP4's bytes are synced before it gets its
// name, its folder before the TS file goes, and the folder again once it
// has; only then is the user told. A leftover of an earlier run is saved
// the same way.
class SavedOnTheDriveTest : public ProcessMovieTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SavedOnTheDriveTest, WriteSyncRenameSyncRemoveThenTell) {
  WriteText(TsPath(), "ts");
  const auto drive = MakeDrive();
  auto processMovie = MakeProcessMovieOn(*drive, WriteConverter(kSucceeds));
  SetFiles(*processMovie, {TsPath()}, GetParam());
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(ConversionEnds());

  // The MP4 is closed before its temporary name goes.
  const std::string name = kRecordingName;
  EXPECT_EQ(drive->Steps(),
            (std::vector<std::string>{
                "sync file (10485760 bytes) | " + name + ".mp4.part " + name + ".ts | open: " +
                    name + ".mp4.part | nothing told",
                "sync folder " + Recordings() + " | " + name + ".mp4 " + name +
                    ".ts | open: none | nothing told",
                "sync folder " + Recordings() + " | " + name + ".mp4 | open: none | nothing told"}));
  EXPECT_EQ(testsupport::ListFiles(Recordings()), std::vector<std::string>{Mp4Path()});
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "211 " + Mp4Path(),
                                                       "210 10.000000", "207 size 10.000000",
                                                       "2 null", "7 tip 10", "207 null"}));
}

INSTANTIATE_TEST_SUITE_P(Recordings, SavedOnTheDriveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Leftover" : "JustRecorded";
                         });

// A sync that fails, or that its drive does not finish, is a save that
// failed: the TS file stays for the next start, the user is told so and
// never that the recording was saved.
struct SyncFailureCase {
  const char* name;
  SyncStep step;
  SyncTrouble trouble;
  // Left in the folder besides the TS file: the MP4 under some name when
  // its drive was not asked to remove it.
  const char* alsoLeft;
  const char* notice;
};

void PrintTo(const SyncFailureCase& c, std::ostream* os) { *os << c.name; }

class SyncFailureTest : public ProcessMovieTest,
                        public ::testing::WithParamInterface<SyncFailureCase> {};

TEST_P(SyncFailureTest, KeepsTheRecordingAndTellsItWasNotSaved) {
  const SyncFailureCase& c = GetParam();
  WriteText(TsPath(), "ts");
  const auto drive = MakeDrive();
  drive->Trouble(c.step, c.trouble);
  auto processMovie = MakeProcessMovieOn(*drive, WriteConverter(kSucceeds));
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  ASSERT_TRUE(ConversionEnds());

  std::vector<std::string> left{TsPath()};
  if (*c.alsoLeft != '\0') left.push_back(Recordings() + "/" + kRecordingName + c.alsoLeft);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(testsupport::ListFiles(Recordings()), left);
  EXPECT_EQ(ReadFile(TsPath()), "ts");
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "207 size 0.000000", "2 null",
                                                       c.notice, "207 null"}));
  EXPECT_TRUE(drive->Release());
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, SyncFailureTest,
    ::testing::Values(
        SyncFailureCase{"FileSyncFails", SyncStep::File, SyncTrouble::Fails, "", kNotSaved},
        SyncFailureCase{"FileSyncFindsTheDiskFull", SyncStep::File, SyncTrouble::DiskFull, "",
                        kNoRoom},
        SyncFailureCase{"FolderSyncFails", SyncStep::Folder, SyncTrouble::Fails, "", kNotSaved},
        // Nothing more is asked of a drive that does not answer.
        SyncFailureCase{"FileSyncHangs", SyncStep::File, SyncTrouble::Hangs, ".mp4.part",
                        kDriveNotAnswering},
        SyncFailureCase{"FolderSyncHangs", SyncStep::Folder, SyncTrouble::Hangs, ".mp4",
                        kDriveNotAnswering}),
    [](const ::testing::TestParamInfo<SyncFailureCase>& param) { return param.param.name; });

// Once a drive has not answered, the recordings left on it are not
// converted: each would wait as long again. They stay for the next start.
TEST_F(ProcessMovieTest, ADriveThatDoesNotAnswerIsAskedNothingMore) {
  const std::string second = Recordings() + "/TavixRecorder_2020-01-02_03-04-06.ts";
  WriteText(TsPath(), "ts");
  WriteText(second, "ts");
  const auto drive = MakeDrive();
  drive->Trouble(SyncStep::File, SyncTrouble::Hangs);
  auto processMovie = MakeProcessMovieOn(*drive, WriteConverterWaitingForRelease());
  WriteText(Marker("release"), "");
  SetFiles(*processMovie, {TsPath(), second}, true);
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(ConversionEnds());

  EXPECT_EQ(Converted(), std::vector<std::string>{TsPath()});
  EXPECT_TRUE(fs::exists(TsPath()));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(posted_.Texts(),
            (std::vector<std::string>{"207 size 0.000000", "207 size 0.000000",
                                      kDriveNotAnswering, "207 null"}));
  EXPECT_NE(Log().find("sync not answering: the MP4's bytes"), std::string::npos) << Log();
  EXPECT_TRUE(drive->Release());
}

// The drive stops answering at a moment of the save: the save ends within
// the drive's bound, the animation closes, the user is told, the TS file
// stays for the next start and nothing more is asked of the drive.
enum class HeldAt { BeforeTheSave, WhileConverting };

struct HeldDriveCase {
  const char* name;
  HeldAt moment;
  // Left beside the TS file.
  std::vector<std::string> alsoLeft;
  const char* logged;
};

void PrintTo(const HeldDriveCase& c, std::ostream* os) { *os << c.name; }

class HeldDriveTest : public ProcessMovieTest, public ::testing::WithParamInterface<HeldDriveCase> {};

TEST_P(HeldDriveTest, TheSaveEndsWithinTheBoundAndTheRecordingStays) {
  const HeldDriveCase& c = GetParam();
  WriteText(TsPath(), "ts");
  const auto drive = MakeDrive();
  // A call the drive took and does not answer, as a stopped drive's program
  // holds it; shared with the owner's thread, which outlives the test's wait.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  std::thread holder;
  if (c.moment == HeldAt::BeforeTheSave) {
    std::atomic<bool> taken{false};
    holder = std::thread([&, gate] {
      owner_.Call<bool>(Recordings(), "held", [gate, &taken] {
        taken = true;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->released; });
        return true;
      });
    });
    ASSERT_TRUE(WaitUntil([&] { return taken.load(); }, std::chrono::seconds(20)));
  }
  // While converting: a converter that reads and writes nothing more, as
  // one inside a call to a stopped drive.
  auto processMovie = MakeProcessMovieOn(*drive, WriteConverter(kHangs));
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
  const bool ended = ConversionEnds();
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->released = true;
    gate->changed.notify_all();
  }
  if (holder.joinable()) holder.join();
  ASSERT_TRUE(ended) << Log();

  std::vector<std::string> left{TsPath()};
  for (const auto& name : c.alsoLeft) left.push_back(Recordings() + "/" + kRecordingName + name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(testsupport::ListFiles(Recordings()), left);
  EXPECT_EQ(ReadFile(TsPath()), "ts");
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"1 true", "207 size 0.000000", "2 null",
                                                       kDriveNotAnswering, "207 null"}));
  EXPECT_TRUE(drive->Steps().empty());
  EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HeldDriveTest,
    ::testing::Values(
        HeldDriveCase{"BeforeTheSave", HeldAt::BeforeTheSave, {},
                      "the drive does not answer: the recording's size"},
        HeldDriveCase{"WhileConverting", HeldAt::WhileConverting, {".mp4.part"},
                      "the drive does not answer the converter; the converter is stopped"}),
    [](const ::testing::TestParamInfo<HeldDriveCase>& param) { return param.param.name; });

// Slow is not silent: a converter that goes on writing, however slowly, is
// waited for beyond the drive's bound; one that stops is ended at it.
TEST_F(ProcessMovieTest, AConverterIsWaitedForWhileItWritesAndEndedOnceItStops) {
  struct Case {
    const char* script;
    const char* told;
    bool ended;
  };
  // Writes for more of the owner's clock than its bound: each look at the
  // converter moves that clock on.
  const std::string writesSlowly =
      "i=0\nwhile [ $i -lt 60 ]; do printf x >> \"$OUT\"; sleep 0.05; i=$((i+1)); done\nexit 0\n";
  for (const Case& c : {Case{writesSlowly.c_str(), "7 tip 10", false},
                        Case{kHangs, kDriveNotAnswering, true}}) {
    SCOPED_TRACE(c.script);
    posted_.Clear();
    fs::remove_all(Recordings());
    fs::create_directories(Recordings());
    WriteText(TsPath(), "ts");
    RecordingsDrive::Settings settings = OwnerSettings();
    settings.silentAfter = std::chrono::seconds(3);
    RecordingsDrive owner(settings);
    const auto drive = MakeDrive();
    auto processMovie = MakeProcessMovieOn(*drive, WriteConverter(c.script), &owner);
    SetFiles(*processMovie, {TsPath()});
    SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, true, true);
    ASSERT_TRUE(ConversionEnds()) << Log();
    EXPECT_TRUE(posted_.Contains(c.told)) << Log();
    EXPECT_EQ(Log().find("the drive does not answer the converter") != std::string::npos, c.ended)
        << Log();
    processMovie.reset();
  }
}

// The program's end does not wait for a drive that holds a sync: the
// conversion ends at once, the recording stays and nothing is said saved.
TEST_F(ProcessMovieTest, EndingDuringAHeldSyncKeepsTheRecording) {
  WriteText(TsPath(), "ts");
  const auto drive = MakeDrive();
  drive->Trouble(SyncStep::File, SyncTrouble::Hangs);
  auto processMovie = MakeProcessMovieOn(*drive, WriteConverter(kSucceeds));
  SetFiles(*processMovie, {TsPath()});
  SetPolicy(*processMovie, MovieConvertOptions::ConvertFiles, false, true);
  ASSERT_TRUE(DriveClockUntil([&] { return !drive->Steps().empty(); }));

  std::atomic<bool> ended{false};
  std::thread end([&] {
    processMovie.reset();
    ended = true;
  });
  // The clock is moved only while the drive is asked: the end waits for no
  // judgement of the drive.
  const bool endedWhileHeld = DriveClockUntil([&] { return ended.load(); });
  EXPECT_TRUE(drive->Release());
  end.join();
  EXPECT_TRUE(endedWhileHeld) << "the program's end waited for the drive";
  EXPECT_TRUE(fs::exists(TsPath()));
  EXPECT_FALSE(fs::exists(Mp4Path()));
  EXPECT_EQ(posted_.Texts(), (std::vector<std::string>{"207 size 0.000000", "207 null"}));
}

TEST(ProcessMovieNamesTest, SizeTextHasSixDecimalsOfMiB) {
  const std::map<std::uint64_t, std::string> cases{{0, "0.000000"},
                                                   {1, "0.000001"},
                                                   {1572864, "1.500000"},
                                                   {10485760, "10.000000"},
                                                   {2576980378ull, "2457.600000"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ProcessMovie::FormatSizeInMB(bytes), text);
}

TEST(ProcessMovieNamesTest, Mp4SitsBesideTheTsFile) {
  const std::map<std::string, std::string> cases{
      {"d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05.ts",
       "d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05.mp4"},
      {"/srv/rec/a.b.ts", "/srv/rec/a.b.mp4"},
      {"d:\\rec.x\\name", "d:\\rec.x\\name.mp4"},
      {"/srv/rec/.ts", "/srv/rec/.ts.mp4"}};
  for (const auto& [ts, mp4] : cases) EXPECT_EQ(ProcessMovie::Mp4PathFor(ts), mp4);
}

}  // namespace
