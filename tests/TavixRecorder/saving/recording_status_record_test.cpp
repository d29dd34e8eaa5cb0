#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "hub/RecordingsDrive.h"
#include "platform/clock/sim_clock.h"
#include "saving/RecordingStatusRecord.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/TavixRecorder/saving/transport_stream_head.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"

namespace {

namespace fs = std::filesystem;
using savingtest::PostedMessages;

// The settings folder is fixed for the life of the process.
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();
auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("recording_status_record_test");

class RecordingStatusRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFolder(L"d:\\TavixRecorder");
    record_.Start();
    heard_.Listen(*hub_, {Model_Model_SetProcessMovieData, Model_View_ShowRecorderTipWindow});
  }

  void UseFolder(const std::wstring& folder) { ASSERT_TRUE(WriteRecorderFolderPathToIni(folder)); }

  void Put(const std::string& relativePath,
           const std::string& content = savingtest::TransportStreamHead()) const {
    const fs::path path = fs::path(drive_.path()) / relativePath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  void Scan() { hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{})); }

  testsupport::TemporaryDrive drive_;
  PostedMessages heard_;
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  RecordingStatusRecord record_{hub_};
};

TEST_F(RecordingStatusRecordTest, OffersOnlyTheRecordersOwnTsFiles) {
  for (const char* name : {"TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts",
                           "TavixRecorder/TavixRecorder_2021-12-31_23-59-59.ts",
                           "TavixRecorder/TavixRecorder_2020-01-02_03-04-05.TS",
                           "TavixRecorder/TavixRecorder_2020-01-02_03-04-05.mp4",
                           "TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts.part",
                           "TavixRecorder/holiday.ts", "TavixRecorder/TavixRecorder_copy.ts",
                           "TavixRecorder/xTavixRecorder_2020-01-02_03-04-05.ts",
                           "TavixRecorder/old/TavixRecorder_2020-01-02_03-04-05.ts"}) {
    Put(name);
  }
  fs::create_directories(drive_.path() + "/TavixRecorder/TavixRecorder_2020-01-02_03-04-07.ts");

  Scan();

  const auto texts = heard_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // Enumeration order is the file system's own.
  const std::string first =
      "11 files d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05.ts "
      "d:\\TavixRecorder\\TavixRecorder_2021-12-31_23-59-59.ts";
  const std::string second =
      "11 files d:\\TavixRecorder\\TavixRecorder_2021-12-31_23-59-59.ts "
      "d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05.ts";
  EXPECT_TRUE(texts[0] == first || texts[0] == second) << texts[0];
  EXPECT_EQ(texts[1], "7 tip 1");
}

TEST_F(RecordingStatusRecordTest, FolderWithoutTheWordStillFindsRecordings) {
  UseFolder(L"d:\\recordings");
  Put("recordings/other.ts");
  Put("recordings/TavixRecorder_2020-01-02_03-04-05.ts");
  Scan();
  EXPECT_EQ(heard_.Texts(),
            (std::vector<std::string>{
                "11 files d:\\recordings\\TavixRecorder_2020-01-02_03-04-05.ts", "7 tip 1"}));
}

TEST_F(RecordingStatusRecordTest, NothingToOfferSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::wstring folder;
  };
  const std::vector<Case> cases{
      {"empty folder", {}, L"d:\\TavixRecorder"},
      {"converted recordings only",
       {"TavixRecorder/TavixRecorder_2020-01-02_03-04-05.mp4"},
       L"d:\\TavixRecorder"},
      {"user's TS files only", {"TavixRecorder/lesson.ts"}, L"d:\\TavixRecorder"},
      {"drive that does not exist", {}, L"q:\\TavixRecorder"},
  };
  for (const auto& c : cases) {
    UseFolder(c.folder);
    for (const auto& file : c.files) Put(file);
    Scan();
    EXPECT_TRUE(heard_.Texts().empty()) << c.name;
  }
}

TEST_F(RecordingStatusRecordTest, FilesThatCannotBeATransportStreamAreNotOffered) {
  const std::string head = savingtest::TransportStreamHead();
  std::string noSecondSync = head;
  noSecondSync[188] = 0x00;
  std::string noThirdSync = head;
  noThirdSync[376] = 0x00;
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty", ""},
      {"garbage", std::string(4096, 'x')},
      {"two packets", head.substr(0, 2 * 188)},
      {"one byte short of three packets", head.substr(0, 3 * 188 - 1)},
      {"no sync byte at 188", noSecondSync},
      {"no sync byte at 376", noThirdSync},
  };
  for (const auto& [name, content] : cases) {
    Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts", content);
    Scan();
    EXPECT_TRUE(heard_.Texts().empty()) << name;
  }
  // Three packets are enough.
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts", head);
  Scan();
  EXPECT_EQ(heard_.Texts().size(), 2u);
}

TEST_F(RecordingStatusRecordTest, ScanChangesNoFile) {
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts");
  Put("TavixRecorder/lesson.ts");
  const auto before = testsupport::ListFiles(drive_.path());
  Scan();
  EXPECT_EQ(testsupport::ListFiles(drive_.path()), before);
}

// The unfinished MP4 of a conversion that was cut off goes, and only that: a
// file of that name with no recording beside it (a browser's download, a
// copy under way), a link or a folder of that name, and files of other
// names, stay. Its recording, which has a number as its name was taken, is
// offered.
TEST_F(RecordingStatusRecordTest, RemovesOnlyTheUnfinishedMp4sOfEarlierConversions) {
  const std::string folder = drive_.path() + "/TavixRecorder";
  testsupport::TempFolder outside;
  const std::string document = outside.path() + "/document.mp4.part";
  std::ofstream(document) << "a document";
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05_2.ts");
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.mp4.part", "the user's download");
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05_2.mp4.part", "half an MP4");
  Put("TavixRecorder/lesson.mp4.part", "the user's");
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.mp4", "a saved recording");
  fs::create_symlink(document, folder + "/TavixRecorder_2020-01-02_03-04-06.mp4.part");
  fs::create_directories(folder + "/TavixRecorder_2020-01-02_03-04-07.mp4.part");
  // Beside the link and the folder, files of their recordings' names (too
  // damaged to be offered).
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-06.ts", "damaged");
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-07.ts", "damaged");

  Scan();

  EXPECT_EQ(heard_.Texts(),
            (std::vector<std::string>{
                "11 files d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05_2.ts", "7 tip 1"}));
  // The link counts as the file it points at.
  EXPECT_EQ(testsupport::ListFiles(folder),
            (std::vector<std::string>{folder + "/TavixRecorder_2020-01-02_03-04-05.mp4",
                                      folder + "/TavixRecorder_2020-01-02_03-04-05.mp4.part",
                                      folder + "/TavixRecorder_2020-01-02_03-04-05_2.ts",
                                      folder + "/TavixRecorder_2020-01-02_03-04-06.mp4.part",
                                      folder + "/TavixRecorder_2020-01-02_03-04-06.ts",
                                      folder + "/TavixRecorder_2020-01-02_03-04-07.ts",
                                      folder + "/lesson.mp4.part"}));
  EXPECT_EQ(testsupport::ReadFile(folder + "/TavixRecorder_2020-01-02_03-04-05.mp4.part"),
            "the user's download");
  EXPECT_TRUE(fs::is_symlink(folder + "/TavixRecorder_2020-01-02_03-04-06.mp4.part"));
  EXPECT_TRUE(fs::is_directory(folder + "/TavixRecorder_2020-01-02_03-04-07.mp4.part"));
  EXPECT_EQ(testsupport::ReadFile(document), "a document");
}

// A recording whose drive failed left its file in a folder that may no
// longer be the recordings folder (the user chose another at the question
// that followed). That folder, remembered in the settings, is looked into at
// every start, each start being a fresh object reading the settings as a
// restarted program does, until it is found holding nothing to offer.
TEST_F(RecordingStatusRecordTest, TheFolderOfAFailedDriveIsSearchedUntilItHoldsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> onTheFailedDrive;  // files put there; none: the drive is absent
    bool driveThere;
    std::vector<std::string> offered;           // besides the recordings folder's
    bool stillRemembered;
  };
  const std::string leftover = "TavixRecorder_2020-01-02_03-04-05.ts";
  const std::vector<Case> cases{
      {"drive back", {leftover, "lesson.ts"}, true,
       {"e:\\TavixRecorder\\" + leftover}, true},
      {"drive still absent", {}, false, {}, true},
      {"leftover saved elsewhere since", {"TavixRecorder_2020-01-02_03-04-05.mp4"}, true, {},
       false},
      {"folder emptied", {}, true, {}, false},
  };
  Put("TavixRecorder/TavixRecorder_2021-12-31_23-59-59.ts");
  const std::string inRecordings = "d:\\TavixRecorder\\TavixRecorder_2021-12-31_23-59-59.ts";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryDrive failed('E');
    if (c.driveThere) {
      fs::create_directories(failed.path() + "/TavixRecorder");
    } else {
      fs::remove_all(failed.path());
    }
    for (const auto& file : c.onTheFailedDrive) {
      std::ofstream(failed.path() + "/TavixRecorder/" + file, std::ios::binary)
          << savingtest::TransportStreamHead();
    }
    ASSERT_TRUE(AddFailedDriveFolderToIni("e:\\TavixRecorder"));
    heard_.Clear();

    RecordingStatusRecord restarted(hub_);
    restarted.OnMVPCleanCrashData(mvp::any(std::nullptr_t{}));

    std::string files = "11 files " + inRecordings;
    for (const auto& path : c.offered) files += " " + path;
    EXPECT_EQ(heard_.Texts(), (std::vector<std::string>{files, "7 tip 1"}));
    EXPECT_EQ(ReadFailedDriveFoldersFromIni(),
              c.stillRemembered ? std::vector<std::string>{"e:\\TavixRecorder"}
                                : std::vector<std::string>{});
    RemoveFailedDriveFolderFromIni("e:\\TavixRecorder");
  }
}

// The failed drive was chosen again as the recordings folder: its
// recordings are offered once.
TEST_F(RecordingStatusRecordTest, AFailedDriveThatIsTheRecordingsFolderAgainIsOfferedOnce) {
  Put("TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts");
  ASSERT_TRUE(AddFailedDriveFolderToIni("d:\\TavixRecorder"));
  Scan();
  EXPECT_EQ(heard_.Texts(),
            (std::vector<std::string>{
                "11 files d:\\TavixRecorder\\TavixRecorder_2020-01-02_03-04-05.ts", "7 tip 1"}));
  EXPECT_EQ(ReadFailedDriveFoldersFromIni(), std::vector<std::string>{"d:\\TavixRecorder"});
  RemoveFailedDriveFolderFromIni("d:\\TavixRecorder");
}

// The failed drive is there but does not answer (its FUSE program stopped,
// as a hung drive looks): the start waits for it no longer than the bound,
// offers what the recordings folder holds, and keeps the drive's folder for
// the next start.
TEST_F(RecordingStatusRecordTest, AFailedDriveThatDoesNotAnswerHoldsTheStartOnlyForTheBound) {
  testsupport::TempFolder mountPoint;
  testsupport::FuseVolume stick(testsupport::FuseFileSystem::ExFat, mountPoint.path(), "64M");
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  testsupport::ScopedEnvironment mapping("TAVIX_DRIVE_E", mountPoint.path().c_str());
  fs::create_directories(mountPoint.path() + "/TavixRecorder");
  std::ofstream(mountPoint.path() + "/TavixRecorder/TavixRecorder_2020-01-02_03-04-05.ts",
                std::ios::binary)
      << savingtest::TransportStreamHead();
  ASSERT_TRUE(AddFailedDriveFolderToIni("e:\\TavixRecorder"));
  Put("TavixRecorder/TavixRecorder_2021-12-31_23-59-59.ts");
  ASSERT_TRUE(stick.Pause());

  RecordingStatusRecordOptions options;
  options.answerWait = std::chrono::milliseconds(500);
  RecordingStatusRecord record(hub_, options);
  record.OnMVPCleanCrashData(mvp::any(std::nullptr_t{}));

  EXPECT_EQ(heard_.Texts(),
            (std::vector<std::string>{
                "11 files d:\\TavixRecorder\\TavixRecorder_2021-12-31_23-59-59.ts", "7 tip 1"}));
  EXPECT_EQ(ReadFailedDriveFoldersFromIni(), std::vector<std::string>{"e:\\TavixRecorder"});
  EXPECT_TRUE(g_log->held().Contains("the folder of a failed drive does not answer"))
      << g_log->held().Text();
  ASSERT_TRUE(stick.Continue());
  RemoveFailedDriveFolderFromIni("e:\\TavixRecorder");
}

// The search gives a drive that does not answer up at its bound, and what
// the drive's late answer would have led to is never done: the unfinished
// MP4 beside a recording stays, as a conversion may be writing it by then.
TEST_F(RecordingStatusRecordTest, ASearchGivenUpRemovesNothingWhenItsDriveAnswersLate) {
  testsupport::TempFolder mountPoint;
  testsupport::FuseVolume stick(testsupport::FuseFileSystem::ExFat, mountPoint.path(), "64M");
  if (!stick.mounted()) GTEST_SKIP() << stick.failure();
  testsupport::ScopedEnvironment mapping("TAVIX_DRIVE_E", mountPoint.path().c_str());
  const std::string folder = mountPoint.path() + "/TavixRecorder";
  fs::create_directories(folder);
  std::ofstream(folder + "/TavixRecorder_2020-01-02_03-04-05.ts", std::ios::binary)
      << savingtest::TransportStreamHead();
  const std::string unfinished = folder + "/TavixRecorder_2020-01-02_03-04-05.mp4.part";
  std::ofstream(unfinished) << "written by a conversion";
  ASSERT_TRUE(AddFailedDriveFolderToIni("e:\\TavixRecorder"));
  ASSERT_TRUE(stick.Pause());

  platform::clock::ManualClock clock;
  RecordingsDrive::Settings settings;
  settings.clock = &clock;
  RecordingsDrive owner(settings);
  RecordingStatusRecordOptions options;
  options.drive = &owner;
  options.clock = &clock;
  RecordingStatusRecord record(hub_, options);
  const auto began = clock.Now();
  auto search = std::async(std::launch::async, [&] {
    record.OnMVPCleanCrashData(mvp::any(std::nullptr_t{}));
  });
  // The clock moves a look at a time while the search waits on it.
  std::size_t advancedAt = 0;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        if (search.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
        const std::size_t waits = clock.WaitsBegun();
        if (waits > advancedAt) {
          advancedAt = waits;
          clock.Advance(std::chrono::milliseconds(250));
        }
        return false;
      },
      std::chrono::seconds(60)));
  // Given up at the bound, long before the drive would be judged silent.
  EXPECT_GE(clock.Now() - began, std::chrono::seconds(3));
  EXPECT_LT(clock.Now() - began, std::chrono::seconds(5));
  EXPECT_TRUE(heard_.Texts().empty());
  EXPECT_TRUE(g_log->held().Contains("the folder of a failed drive does not answer"))
      << g_log->held().Text();

  // The drive answers the listing it held; a call asked after it is made
  // once everything asked before has been.
  ASSERT_TRUE(stick.Continue());
  EXPECT_TRUE(owner.Call<bool>(folder, "after the search", [] { return true; }));
  EXPECT_EQ(testsupport::ReadFile(unfinished), "written by a conversion");
  RemoveFailedDriveFolderFromIni("e:\\TavixRecorder");
}

TEST(RecordingFileNameTest, MatchesOnlyTheRecordersNames) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"TavixRecorder_2020-01-02_03-04-05.ts", true},
      {"TavixRecorder_9999-99-99_99-99-99.ts", true},
      {"TavixRecorder_2020-01-02_03-04-05.TS", false},
      {"tavixrecorder_2020-01-02_03-04-05.ts", false},
      {"TavixRecorder_2020-1-02_03-04-05.ts", false},
      {"TavixRecorder_2020-01-02 03-04-05.ts", false},
      {"TavixRecorder_2020-01-02_03-04-0x.ts", false},
      {"TavixRecorder_2020-01-02_03-04-05.ts ", false},
      {"TavixRecorder_.ts", false},
      {"", false},
      {"TavixRecorder_2020-01-02_03-04-05_2.ts", true},
      {"TavixRecorder_2020-01-02_03-04-05_123.ts", true},
      {"TavixRecorder_2020-01-02_03-04-05_1.ts", false},
      {"TavixRecorder_2020-01-02_03-04-05_02.ts", false},
      {"TavixRecorder_2020-01-02_03-04-05_2_3.ts", false},
      {"TavixRecorder_2020-01-02_03-04-05_.ts", false},
      {"TavixRecorder_2020-01-02_03-04-05.mp4.part", false},
  };
  for (const auto& [name, matches] : cases) {
    EXPECT_EQ(RecordingStatusRecord::IsRecordingFileName(name), matches) << name;
  }
  // The unfinished MP4s of conversions have the same names with ".mp4.part".
  for (const auto& [name, matches] : cases) {
    const std::size_t ts = name.rfind(".ts");
    if (ts == std::string::npos || ts + 3 != name.size()) continue;
    const std::string unfinished = name.substr(0, ts) + ".mp4.part";
    EXPECT_EQ(RecordingStatusRecord::IsConversionTemporaryName(unfinished), matches) << unfinished;
    EXPECT_FALSE(RecordingStatusRecord::IsConversionTemporaryName(name)) << name;
  }
  for (const char* name : {"TavixRecorder_2020-01-02_03-04-05.mp4",
                           "TavixRecorder_2020-01-02_03-04-05.part",
                           "TavixRecorder_2020-01-02_03-04-05.mp4.part.x", "lesson.mp4.part"}) {
    EXPECT_FALSE(RecordingStatusRecord::IsConversionTemporaryName(name)) << name;
  }
}

}  // namespace
