/*
 * Tests GaxUpdater's launcher side: the table that turns a flasher result code and event into a
 * return value, a log line, a usage record and a settings entry; the check-then-update flow with
 * an injected runner; the child runner against shell scripts written where the flasher is looked
 * for; and the dialog-mode run counter and key setting kept in the ini file. LauncherTest notes
 * how long the log and record files are at SetUp so each case reads only what it added, and loops
 * call SetUp again before every case to move that start forward.
 */
#include "UpgraderGxaTo41/GaxUpdater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "UpgraderGxaTo41/UpdateCounter.h"
#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/log/logging.h"
#include "platform/tallybook/tallybook.h"
#include "tests/support/child_process.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempFolder;

// The log and the usage records written since the fixture started.
class LauncherTest : public ::testing::Test {
 protected:
  // Records the current sizes instead of clearing the files, so earlier output stays and NewLog
  // and NewRecords return only the part written after this point.
  void SetUp() override {
    logStart_ = ReadFile(platform::log::CurrentLogFile()).size();
    recordsStart_ = ReadFile(TallyBook::RecordFile()).size();
  }
  std::string NewLog() const { return ReadFile(platform::log::CurrentLogFile()).substr(logStart_); }
  std::string NewRecords() const { return ReadFile(TallyBook::RecordFile()).substr(recordsStart_); }
  // Gives "<absent>" when the key is not in Settings, so tests can tell an unwritten key from an
  // empty value.
  std::string Ini(const std::string& key) const {
    return platform::ini::GetString(ini_, "Settings", key, "<absent>", 64);
  }

  TempFolder folder_;
  std::string ini_ = folder_.path() + "/vazuzuriDu41/config.ini";
  std::size_t logStart_ = 0;
  std::size_t recordsStart_ = 0;
};

// The code and event passed in, the retType text expected in the record, the log level letter, and
// what AlanasyRetValues returns.
struct ResultCase {
  std::int32_t code;
  std::string event;
  std::string text;
  char level;
  int returned;
  bool success;  // UpdateSuccess = 1 written
};

TEST_F(LauncherTest, ResultTableGivesTextLevelReturnRecordAndSuccess) {
  // The same code can differ by event: 0x28E10000 returns 0 for both update and check, but only
  // the update writes UpdateSuccess; 0x28E10007 returns -5 either way. Codes such as 0x28E16534
  // and 0x7FFFFFFF come back unchanged.
  const ResultCase cases[] = {
      {0x1FF70000, "check", "Failed_IsVqType", 'W', 2, false},
      {0x28E10000, "update", "Success_VazuzuriDu41", 'I', 0, true},
      {0x28E10000, "check", "Success_VazuzuriDu41", 'I', 0, false},  // a check at release 0
      {0x28E10003, "check", "Failed_TypeNotInList", 'E', 0x28E10003, false},
      {0x28E10004, "update", "Failed_TransferError", 'E', -4, false},
      {0x28E10005, "update", "Failed_SwitchDfuTimeOut", 'E', -3, false},
      {0x28E10006, "update", "Failed_NotFindFirmware", 'E', -2, false},
      {0x28E16534, "check", "Found_Version34", 'I', 0x28E16534, false},
      {0x28E16541, "isgax41", "Hasbeen_VazuzuriDu41", 'W', 1, false},
      {-2, "check", "Failed_ParamError", 'E', -2, false},
      {-1, "check", "Failed_NotFindTouch", 'E', -1, false},
      {0x7FFFFFFF, "check", "Nohandle_Ret", 'I', 0x7FFFFFFF, false},
      {0x28E10007, "check", "Failed_StaysInDfu", 'E', -5, false},
      {0x28E10007, "update", "Failed_StaysInDfu", 'E', -5, false},
  };
  for (const auto& c : cases) {
    // SetUp again so the log and records cover only this case; removing the ini keeps an
    // UpdateSuccess from an earlier row out of this one.
    SetUp();
    platform::fs::RemoveFile(ini_);
    GaxUpdater updater(folder_.path(), ini_);
    updater.Init("c05f8b3e2a917d46e0b5a8c3f2d1e7b94a6c0d58");
    EXPECT_EQ(updater.sn, "PC-SN-7");
    EXPECT_EQ(updater.AlanasyRetValues(c.code, c.event), c.returned) << c.text;
    const std::string value = std::to_string(c.code);
    // Compared from the "event" key to the end of the line, so fields before it are not checked;
    // record joins sn and the decimal code with a colon, e.g. "PC-SN-7:-1" for code -1.
    EXPECT_EQ(NewRecords().substr(NewRecords().find("\"event\"")),
              "\"event\":\"" + c.event + "\",\"attributes\":{\"retType\":\"" + c.text +
                  "\",\"retValue\":\"" + value + "\",\"sn\":\"PC-SN-7\",\"record\":\"PC-SN-7:" +
                  value + "\"}}\n")
        << c.text;
    const std::string log = NewLog();
    EXPECT_NE(log.find(" I GaxUpdater.cpp"), std::string::npos);
    EXPECT_NE(log.find("] excute!\n"), std::string::npos);
    // Two rows log something other than their retType: 0x7FFFFFFF logs "No handle ,ret:" plus its
    // decimal value, and 0x28E10000 logs its text with a trailing space before the newline.
    const std::string logged = c.text == "Nohandle_Ret" ? "No handle ,ret:" + value
                               : c.code == 0x28E10000   ? "Success_VazuzuriDu41 "
                                                        : c.text;
    EXPECT_NE(log.find(std::string(" ") + c.level + " GaxUpdater.cpp"), std::string::npos) << c.text;
    EXPECT_NE(log.find("] " + logged + "\n"), std::string::npos) << log;
    EXPECT_EQ(Ini("UpdateSuccess"), c.success ? "1" : "<absent>") << c.text;
    EXPECT_EQ(log.find("c05f8b3e"), std::string::npos) << "the key is never logged";
  }
}

struct FlowCase {
  bool dialogMode;
  // Given to the runner in call order: the first answers the check, the second, if present, the
  // update.
  std::vector<std::int32_t> answers;  // check, then update
  std::vector<std::string> expectedCalls;
  int returned;
  std::string event;
  bool updateKnown;
};

TEST_F(LauncherTest, CallGaxUpdaterChecksThenUpdatesOnlyTheOldRelease) {
  // The flasher's second argument is 60 outside dialog mode and 300 in it. Of these check answers
  // only 0x28E16534 leads to an update; the others stop after one call. Each case writes exactly
  // one record, named after the last step taken.
  const FlowCase cases[] = {
      {false, {0x28E16541}, {"check 60"}, 1, "isgax41", false},
      {false, {0x28E16534, 0x28E10000}, {"check 60", "update 60"}, 0, "update", true},
      {true, {0x28E16534, 0x28E10000}, {"check 300", "update 300"}, 0, "update", true},
      {true, {0x28E16534, 0x28E10004}, {"check 300", "update 300"}, -4, "update", true},
      {false, {0x28E16534, 0x7FFFFFFF}, {"check 60", "update 60"}, 0x7FFFFFFF, "update", true},
      {false, {-1}, {"check 60"}, -1, "check", false},
      {false, {0x28E10000}, {"check 60"}, 0, "check", false},
      {true, {0x7FFFFFFF}, {"check 300"}, 0x7FFFFFFF, "check", false},
  };
  for (const auto& c : cases) {
    SetUp();
    GaxUpdater updater(folder_.path(), ini_);
    updater.Init("key");
    std::vector<std::string> calls;
    updater.SetRunner([&](const std::string& path, const std::string& arguments) {
      EXPECT_EQ(path, folder_.path() + "\\vazuzuriDu41\\QuietFlasher.exe");
      calls.push_back(arguments);
      // Indexed by how many calls came before; each row supplies one answer per expected call.
      return c.answers[calls.size() - 1];
    });
    EXPECT_FALSE(updater.m_checkKnown.load());
    EXPECT_EQ(updater.CallGaxUpdater(c.dialogMode), c.returned) << c.expectedCalls.back();
    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_TRUE(updater.m_checkKnown.load());
    EXPECT_EQ(updater.m_checkStatus.load(), c.answers[0]);
    EXPECT_EQ(updater.m_updateKnown.load(), c.updateKnown);
    if (c.updateKnown) {
      EXPECT_EQ(updater.m_updateStatus.load(), c.answers[1]);
    }
    const std::string records = NewRecords();
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    EXPECT_NE(records.find("\"event\":\"" + c.event + "\""), std::string::npos) << records;
  }
}

// Writes an executable shell script without the ".exe" ending; the tests still pass the backslash
// path ending in ".exe" to the runner and expect this script to run.
std::string MakeFlasher(const std::string& folder, const std::string& body) {
  platform::fs::CreateDirectory(folder + "/vazuzuriDu41");
  const std::string path = folder + "/vazuzuriDu41/QuietFlasher";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST_F(LauncherTest, ChildRunnerTakesTheLastResultLineOfTheWholeOutput) {
  struct Case {
    std::string body;
    std::int32_t result;
    std::string logged;
  } cases[] = {
      // The first 128-byte chunk ends inside the result line.
      {"printf '%0124d\\nresult=0x28E16534\\n' 0; exit 0", 0x28E16534, "ReadFile is over !"},
      {"echo result=0x00000001; echo 'device not found, return: -1'; echo result=0xFFFFFFFF; exit 255",
       -1, "ReadFile is over !"},
      {"echo result=0x7FFFFFFF", 0x7FFFFFFF, "ReadFile is over !"},
      {"echo 'no result here'; exit 3", 0x7FFFFFFF, "no result line from the flasher, exit status:3"},
      {"echo before; kill -KILL $$", 0x7FFFFFFF, "no result line from the flasher, ended by signal:9"},
  };
  for (const auto& c : cases) {
    SetUp();
    MakeFlasher(folder_.path(), c.body);
    GaxUpdater updater(folder_.path(), ini_);
    EXPECT_EQ(updater.StartProcessA(folder_.path() + "\\vazuzuriDu41\\QuietFlasher.exe", "check 60"),
              c.result)
        << c.body;
    const std::string log = NewLog();
    EXPECT_NE(log.find("] excute:" + folder_.path() + "\\vazuzuriDu41\\QuietFlasher.exe check 60\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST_F(LauncherTest, AFlasherThatCannotStartCountsAsUnknownAndIsLogged) {
  // A base folder that does not exist makes the start fail; the result still counts as a known
  // check, with an error line and a Nohandle_Ret record.
  GaxUpdater updater(folder_.path() + "/nowhere", ini_);
  updater.Init("key");
  EXPECT_EQ(updater.CallGaxUpdater(false), 0x7FFFFFFF);
  EXPECT_TRUE(updater.m_checkKnown.load());
  EXPECT_NE(NewLog().find(" E GaxUpdater.cpp"), std::string::npos);
  EXPECT_NE(NewLog().find("CreateProcessA failed ! path:" + folder_.path() +
                          "/nowhere\\vazuzuriDu41\\QuietFlasher.exe,param:check 60, lasterror:"),
            std::string::npos)
      << NewLog();
  EXPECT_NE(NewRecords().find("\"retType\":\"Nohandle_Ret\""), std::string::npos);
}

TEST_F(LauncherTest, ARealChildRunsCheckThenUpdateWithItsArguments) {
  // The script echoes its arguments and answers by its first one, so one run covers both steps:
  // the log shows both argument lists and UpdateSuccess ends up as 1.
  MakeFlasher(folder_.path(),
              "echo \"args:$*\"; if [ \"$1\" = check ]; then echo result=0x28E16534; "
              "else echo result=0x28E10000; fi");
  GaxUpdater updater(folder_.path(), ini_);
  updater.Init("key");
  EXPECT_EQ(updater.CallGaxUpdater(false), 0);
  EXPECT_NE(NewLog().find("args:check 60"), std::string::npos);
  EXPECT_NE(NewLog().find("args:update 60"), std::string::npos);
  EXPECT_NE(NewLog().find("Found34Touch，m_updateStatus:" + std::to_string(0x28E10000)),
            std::string::npos);
  EXPECT_EQ(Ini("UpdateSuccess"), "1");
}

TEST_F(LauncherTest, DialogModeRunsFiveTimesAndNeverAfterASuccess) {
  // Each admitted run raises UpdateCounts by one; the sixth is refused and leaves 5.
  for (int run = 1; run <= 5; ++run) {
    EXPECT_TRUE(AdmitDialogRun(ini_)) << run;
    EXPECT_EQ(Ini("UpdateCounts"), std::to_string(run));
  }
  EXPECT_FALSE(AdmitDialogRun(ini_));
  EXPECT_EQ(Ini("UpdateCounts"), "5");
  EXPECT_NE(NewLog().find("UpdateCounts:5 or  UpdateSuccess ,  exit() !"), std::string::npos);

  struct Case {
    std::string counts, success;
    bool admitted;
  } cases[] = {{"0", "1", false}, {"2", "0", true}, {"4", "", true},
               {"-1", "", false}, {"x", "", true},  {"", "2", true}};
  for (const auto& c : cases) {
    platform::fs::RemoveFile(ini_);
    if (!c.counts.empty()) platform::ini::WriteString(ini_, "Settings", "UpdateCounts", c.counts);
    if (!c.success.empty()) platform::ini::WriteString(ini_, "Settings", "UpdateSuccess", c.success);
    EXPECT_EQ(AdmitDialogRun(ini_), c.admitted) << c.counts << "/" << c.success;
  }
}

TEST_F(LauncherTest, ApplicationKeyIsASettingWithTheBuiltInDefault) {
  // With no ini the built-in key is returned; an AppKey in Settings replaces it.
  EXPECT_EQ(ApplicationKey(ini_), "c05f8b3e2a917d46e0b5a8c3f2d1e7b94a6c0d58");
  platform::fs::CreateDirectory(folder_.path() + "/vazuzuriDu41");
  platform::ini::WriteString(ini_, "Settings", "AppKey", "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(ApplicationKey(ini_), "0123456789abcdef0123456789abcdef01234567");
}

}  // namespace
