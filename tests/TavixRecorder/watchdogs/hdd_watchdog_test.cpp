#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/file_place.h"
#include "platform/fs/output_file.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"
#include "watchdogs/HDDWatchDog.h"

namespace {

using savingtest::PostedMessages;
using testsupport::WaitUntil;

// One reading of the free space: gigabytes, or a failure (-1) with the
// system's reason (0: none given, as for a recordings folder that is gone).
struct Reading {
  Reading(double gigabytes) : gb(gigabytes) {}  // NOLINT: readings are written as numbers
  static Reading Failed(int reason) {
    Reading reading(-1.0);
    reading.why = reason;
    return reading;
  }
  double gb;
  int why = 0;
};

// Free space readings in order; the last one repeats.
class FreeSpaceSequence {
 public:
  explicit FreeSpaceSequence(std::vector<Reading> values) : values_(std::move(values)) {}

  double Next(std::error_code* why) {
    reader_ = std::this_thread::get_id();
    readerId_ = testsupport::CurrentThreadId();
    const std::size_t index = reads_.fetch_add(1);
    const Reading& reading = values_[index < values_.size() ? index : values_.size() - 1];
    if (why != nullptr && reading.why != 0) *why = std::error_code(reading.why, std::generic_category());
    return reading.gb;
  }
  std::size_t reads() const { return reads_.load(); }
  void Restart() { reads_ = 0; }
  // The thread of the last read, as the standard library and the kernel
  // name it.
  std::thread::id reader() const { return reader_.load(); }
  pid_t readerId() const { return readerId_.load(); }

 private:
  std::vector<Reading> values_;
  std::atomic<std::size_t> reads_{0};
  std::atomic<std::thread::id> reader_{};
  std::atomic<pid_t> readerId_{0};
};

struct SpaceCase {
  const char* name;
  std::vector<Reading> freeSpace;  // the first reading is the one at the start
  std::vector<std::string> tips;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class HDDWatchDogTest : public ::testing::TestWithParam<SpaceCase> {};

std::unique_ptr<HDDWatchDog> MakeWatchDog(std::shared_ptr<MvpManager> hub, FreeSpaceSequence& space,
                                          PostedMessages& posted) {
  HDDWatchDogOptions options;
  options.freeSpaceGB = [&space](std::error_code* why) { return space.Next(why); };
  options.period = std::chrono::milliseconds(2);
  options.post = posted.Sink();
  return std::make_unique<HDDWatchDog>(std::move(hub), options);
}

// Lets the watch go past the end of the sequence, so a tip sent twice shows.
void WatchWholeSequence(const FreeSpaceSequence& space, std::size_t length) {
  ASSERT_TRUE(WaitUntil([&] { return space.reads() >= length + 5; }, std::chrono::seconds(10)));
}

TEST_P(HDDWatchDogTest, WarnsOncePerLevel) {
  const SpaceCase& c = GetParam();
  FreeSpaceSequence space(c.freeSpace);
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, c.freeSpace.size());
  watchDog->OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), c.tips);
}

INSTANTIATE_TEST_SUITE_P(
    FreeSpace, HDDWatchDogTest,
    ::testing::Values(
        SpaceCase{"PlentyThenLowThenFull", {10, 10, 10, 2, 2, 0.5, 0.5}, {"7 tip 6", "7 tip 7"}},
        SpaceCase{"AlreadyLowAtTheStart", {2.5, 2.5, 2.5, 0.9}, {"7 tip 7"}},
        SpaceCase{"LowAllAlong", {2.5, 2.5, 1.0}, {}}, SpaceCase{"PlentyAllAlong", {10, 3.0}, {}},
        // A space that cannot be read is not known to be low: no tip, and
        // no warning taken as given before the recording.
        SpaceCase{"QueryFails", {-1}, {}},
        SpaceCase{"QueryFailsLater", {10, 10, -1}, {}},
        SpaceCase{"QueryFailsAtTheStartThenLow", {-1, -1, 2.5}, {"7 tip 6"}},
        // The full-disk tip ends the recording: no low-space tip after it.
        SpaceCase{"PlentyThenFull", {10, 10, 0.5, 2}, {"7 tip 7"}}),
    [](const ::testing::TestParamInfo<SpaceCase>& param) { return param.param.name; });

TEST(HDDWatchDogRecordingsTest, NewRecordingWarnsAgain) {
  FreeSpaceSequence space({10, 2, 0.5});
  PostedMessages posted;
  auto hub = std::make_shared<MvpManager>();
  auto watchDog = MakeWatchDog(hub, space, posted);
  watchDog->Start();

  hub->_presenter->Emit(Model_Model_StartHDDWatch, mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 3);
  hub->_presenter->Emit(Model_Model_StopHDDWatch, mvp::any(std::nullptr_t{}));
  space.Restart();
  hub->_presenter->Emit(Model_Model_StartHDDWatch, mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 3);
  hub->_presenter->Emit(Model_Model_StopHDDWatch, mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), (std::vector<std::string>{"7 tip 6", "7 tip 7", "7 tip 6", "7 tip 7"}));
}

TEST(HDDWatchDogRecordingsTest, SecondStartBeginsANewRecording) {
  FreeSpaceSequence space({10, 0.5});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 2);
  space.Restart();
  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 2);
  watchDog.reset();

  EXPECT_EQ(posted.Texts(), (std::vector<std::string>{"7 tip 7", "7 tip 7"}));
}

TEST(HDDWatchDogRecordingsTest, StopWithoutWatchAndEndWhileWatchingAreQuiet) {
  FreeSpaceSequence space({10});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);
  watchDog->OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));
  EXPECT_EQ(space.reads(), 0u);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 1);
  watchDog.reset();
  const std::size_t readsAtEnd = space.reads();
  // The watch's thread ended with the watchdog: nothing reads after the end.
  EXPECT_TRUE(testsupport::ThreadEnded(space.readerId()));
  EXPECT_TRUE(posted.Texts().empty());
  EXPECT_EQ(space.reads(), readsAtEnd);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(HDDWatchDogLogTest, TheWatchNamesItsThreadAndLogsItsEnd) {
  testsupport::TemporaryLog log("hdd_watchdog_test");
  FreeSpaceSequence space({10});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);

  watchDog->OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  WatchWholeSequence(space, 1);
  watchDog->OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));

  std::ostringstream thread;
  thread << space.reader();
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "磁盘剩余空间检测线程启动.ThreadID:" + thread.str() + "\n"), 1u) << text;
  EXPECT_EQ(Count(text, "开始执行磁盘空间检测任务."), 1u);
  const auto end = text.find("结束磁盘空间检测任务.");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(end, text.find("结束线程成功"));
}

// The recordings folder's drive turns into a file and back while a
// recording runs: each turn of the query is logged once, not every second.
// The settings folder is fixed for the life of the process (it is cached).
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();

TEST(HDDWatchDogLogTest, AFailingQueryIsLoggedOncePerChange) {
  testsupport::TemporaryLog log("hdd_watchdog_test", 4096, 10, /*detailRecords=*/true);
  const testsupport::TempFolder place;
  const std::string drive = place.path() + "/drive";
  std::filesystem::create_directories(place.path() + "/folder");
  std::ofstream(place.path() + "/file") << "not a folder";
  // Swaps what the drive is at once, so the watch never sees it missing.
  auto driveIs = [&](const std::string& target) {
    const std::string link = place.path() + "/link";
    std::filesystem::create_symlink(place.path() + "/" + target, link);
    std::filesystem::rename(link, drive);
  };
  driveIs("file");
  testsupport::ScopedEnvironment mapping("TAVIX_DRIVE_Q", drive.c_str());
  ASSERT_TRUE(WriteRecorderFolderPathToIni(L"q:\\TavixRecorder"));
  PostedMessages posted;
  HDDWatchDogOptions options;
  options.period = std::chrono::milliseconds(2);
  options.post = posted.Sink();
  HDDWatchDog watchDog(std::make_shared<MvpManager>(), options);
  const std::string failedLook = "DiskFreeSpace(GB):-1\n";
  auto looks = [&] { return Count(log.Text(), "DiskFreeSpace(GB):"); };
  auto failedLooks = [&] { return Count(log.Text(), failedLook); };

  watchDog.OnMVPStartHDDWatch(mvp::any(std::nullptr_t{}));
  ASSERT_TRUE(WaitUntil([&] { return failedLooks() >= 3; }, std::chrono::seconds(20)));
  driveIs("folder");
  ASSERT_TRUE(log.WaitFor("the free space can be read again"));
  const std::size_t looksWhenReadable = looks();
  ASSERT_TRUE(WaitUntil([&] { return looks() >= looksWhenReadable + 3; }, std::chrono::seconds(20)));
  const std::size_t failedBefore = failedLooks();
  driveIs("file");
  ASSERT_TRUE(
      WaitUntil([&] { return failedLooks() >= failedBefore + 3; }, std::chrono::seconds(20)));
  watchDog.OnMVPStopHDDWatch(mvp::any(std::nullptr_t{}));

  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "GetDiskFreeSpaceEx Error "), 2u) << text;
  EXPECT_EQ(Count(text, "create_directories:[q:\\TavixRecorder]failed. message:"), 2u);
  EXPECT_EQ(Count(text, "the free space can be read again"), 1u);
  // Not a full disk: nothing is known of its space.
  EXPECT_TRUE(posted.Texts().empty());
}

// A file of a recording, open for writing in <top>/recordings, as the
// recording control hands it to the watch.
struct WrittenFile {
  explicit WrittenFile(const std::string& top) : path(top + "/recordings/file.ts") {
    std::filesystem::create_directory(top + "/recordings");
    std::error_code error;
    EXPECT_TRUE(output.Open(path, &error)) << error.message();
    if (auto place = output.Place(path, &error)) {
      recording._place = std::make_shared<const platform::fs::FilePlace>(std::move(*place));
    }
    EXPECT_TRUE(recording._place) << error.message();
  }
  std::string path;
  platform::fs::OutputFile output;
  RecordingFile recording;
};

// Descriptors of this process that lead to a file deleted while open.
std::size_t OpenDeletedFiles(const std::string& path) {
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == path + " (deleted)") ++found;
  }
  return found;
}

// Each look makes sure of the file first: once it is gone the loss is
// reported once, and the space of a volume the recording no longer writes
// to is not looked at again.
TEST(HDDWatchDogFileTest, ALostFileIsReportedOnceAndEndsTheLooks) {
  const testsupport::TempFolder top;
  WrittenFile file(top.path());
  FreeSpaceSequence space({10});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);
  watchDog->OnMVPWatchRecordingFile(mvp::any(file.recording));

  for (int look = 0; look < 3; ++look) watchDog->HDDSpaceWatch();
  EXPECT_TRUE(posted.Texts().empty());
  EXPECT_EQ(space.reads(), 3u);

  std::filesystem::rename(top.path() + "/recordings", top.path() + "/renamed");
  for (int look = 0; look < 3; ++look) watchDog->HDDSpaceWatch();
  EXPECT_EQ(posted.Texts(), std::vector<std::string>{"25 file " + file.path});
  EXPECT_EQ(space.reads(), 3u);
}

// The free space of the recording's volume cannot be read: for a reason
// that says the drive no longer answers (a stick pulled out, the program of
// its file system ended) the recording control hears once that the drive is
// gone and the looks end; any other failure is no full disk and brings no
// tip, while a space that is truly low still does.
struct UnreadableCase {
  const char* name;
  int why;  // the system's reason of the failed reading; 0: none given
  bool driveGone;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class HDDWatchDogUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(HDDWatchDogUnreadableTest, IsNoFullDisk) {
  const UnreadableCase& c = GetParam();
  const testsupport::TempFolder top;
  WrittenFile file(top.path());
  FreeSpaceSequence space({10, Reading::Failed(c.why), Reading::Failed(c.why), 0.5});
  PostedMessages posted;
  auto watchDog = MakeWatchDog(std::make_shared<MvpManager>(), space, posted);
  watchDog->OnMVPWatchRecordingFile(mvp::any(file.recording));

  for (int look = 0; look < 5; ++look) watchDog->HDDSpaceWatch();
  if (c.driveGone) {
    // Reported at the first failed look; no later look asks the drive.
    EXPECT_EQ(posted.Texts(), std::vector<std::string>{"26 file " + file.path});
    EXPECT_EQ(space.reads(), 2u);
  } else {
    EXPECT_EQ(posted.Texts(), std::vector<std::string>{"7 tip 7"});
    EXPECT_EQ(space.reads(), 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, HDDWatchDogUnreadableTest,
    ::testing::Values(UnreadableCase{"NoReason", 0, false},
                      UnreadableCase{"NoPermission", EACCES, false},
                      UnreadableCase{"FolderGone", ENOENT, false},
                      UnreadableCase{"FileSystemProgramEnded", ENOTCONN, true},
                      UnreadableCase{"DriveFails", EIO, true},
                      UnreadableCase{"DeviceGone", ENODEV, true}),
    [](const ::testing::TestParamInfo<UnreadableCase>& param) { return param.param.name; });

// On the hub, as a recording uses it: the watch finds the deleted file on
// its own, and its stop lets go of the file, so the deleted file's room
// comes back.
TEST(HDDWatchDogFileTest, TheWatchFindsTheLossAndLetsGoOfTheFileAtTheStop) {
  const testsupport::TempFolder top;
  auto file = std::make_unique<WrittenFile>(top.path());
  const std::string path = file->path;
  FreeSpaceSequence space({10});
  PostedMessages posted;
  auto hub = std::make_shared<MvpManager>();
  auto watchDog = MakeWatchDog(hub, space, posted);
  watchDog->Start();
  hub->_presenter->Emit(Model_Model_WatchRecordingFile, mvp::any(file->recording));
  hub->_presenter->Emit(Model_Model_StartHDDWatch, mvp::any(std::nullptr_t{}));
  file.reset();  // the writer is done; the watch holds the file alone
  WatchWholeSequence(space, 1);

  std::filesystem::remove_all(top.path() + "/recordings");
  ASSERT_TRUE(WaitUntil([&] { return !posted.Texts().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(OpenDeletedFiles(path), 1u);
  hub->_presenter->Emit(Model_Model_StopHDDWatch, mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), std::vector<std::string>{"25 file " + path});
  // Let go on the drive's thread, where a close may wait for the drive.
  EXPECT_TRUE(WaitUntil([&] { return OpenDeletedFiles(path) == 0u; }, std::chrono::seconds(20)));
  EXPECT_FALSE(std::filesystem::exists(top.path() + "/recordings"));
}

}  // namespace
