/*
 * Tests the recorder's settings helpers: the recordings folder kept in an ini file under a
 * temporary %APPDATA%, the detail-log, buffer and skip-pictures settings, free-space queries, the
 * limits of ini reading and writing, path joining, text conversions, registry reads and file-name
 * time formatting. One settings folder and one log serve the whole program. Each case starts with
 * no ini file because SetUp deletes it. Checks on what was logged search the shared log text
 * rather than compare it whole.
 */
#include "settings/Tools.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/temporary_log.h"

namespace {

using testsupport::ReadFile;

// The settings folder is fixed for the life of the process (it is cached), so
// one temporary %APPDATA% serves every test here.
auto* const g_settings = testsupport::ProgramWide<testsupport::SettingsFolders>::Add();
// Every case writes into this one log, so a check can only test that a line is present or absent,
// never that the log holds nothing else.
auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("tools_test", 1024);

class ToolsTest : public ::testing::Test {
 protected:
  // Each case therefore starts as a first use. The return value is ignored because the file is
  // often already absent.
  void SetUp() override { std::remove(IniFile().c_str()); }

  static std::string IniFile() {
    return g_settings->held().appData() + "/Kovalo/TavixRecorder/TavixRecorder.ini";
  }
  // The parent folders are created because a fresh %APPDATA% has none. Binary mode keeps the \r\n
  // line ends exactly as given.
  static void WriteIni(const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(IniFile()).parent_path());
    std::ofstream(IniFile(), std::ios::binary) << content;
  }
  static std::string Log() { return g_log->held().Text(); }

  testsupport::TemporaryDrive drive_;
};

TEST_F(ToolsTest, FirstUseWritesTheDefaultFolderAndCreatesIt) {
  EXPECT_EQ(GetRecorderFolderW(), L"d:\\TavixRecorder");
  EXPECT_EQ(ReadFile(IniFile()), "[TavixRecorder]\r\nRecorderPath=d:\\TavixRecorder\r\n");
  EXPECT_TRUE(PathExists(drive_.path() + "/TavixRecorder"));
  EXPECT_EQ(GetRecorderFolderA(), "d:\\TavixRecorder");
  // The 1 after the function name goes with a path that was stored; the case below expects 0 for
  // one that could not be.
  EXPECT_NE(Log().find("WriteRecorderFolderPathToIni 1 | Path:d:\\TavixRecorder"),
            std::string::npos);
}

TEST_F(ToolsTest, StoredFolderIsUsedAndOtherSettingsStay) {
  WriteIni("[TavixRecorder]\r\nPindleKey=abc\r\nRecorderPath=d:\\录像\r\n");
  // The stored path is not ASCII, and it must come back as exactly these two code points.
  // Rewriting the path below keeps the other key and the key order.
  EXPECT_EQ(GetRecorderFolderW(), L"d:\\\u5F55\u50CF");
  EXPECT_TRUE(PathExists(drive_.path() + "/录像"));
  ASSERT_TRUE(WriteRecorderFolderPathToIni(L"d:\\other"));
  EXPECT_EQ(ReadFile(IniFile()), "[TavixRecorder]\r\nPindleKey=abc\r\nRecorderPath=d:\\other\r\n");
}

TEST_F(ToolsTest, EmptyStoredFolderIsNoFolderAndHasNoFreeSpace) {
  WriteIni("[TavixRecorder]\r\nRecorderPath=\r\n");
  EXPECT_EQ(ReadRecorderFolderPathFromIni(), L"");
  EXPECT_EQ(GetRecorderFolderW(), L"");
  // An empty stored value is not replaced by the default. With no folder, the free-space query
  // gives -1.0.
  EXPECT_EQ(GetMyDiskFreeSpace(), -1.0);
}

// A folder the user chose that the settings file cannot take is still the
// recordings folder until the program ends; one it can take replaces it.
TEST_F(ToolsTest, AChosenFolderTheSettingsCannotTakeIsUsedForTheRun) {
  const std::string file = IniFile();
  // With a folder at the file's path the ini cannot be written. The chosen folder is still
  // returned, created, and measured for free space.
  std::filesystem::create_directories(file);  // a folder where the file belongs
  EXPECT_EQ(UseRecorderFolder(L"d:\\chosen"), FolderNotStored::Other);
  EXPECT_NE(Log().find("WriteRecorderFolderPathToIni 0 | Path:d:\\chosen"), std::string::npos);
  EXPECT_EQ(GetRecorderFolderW(), L"d:\\chosen");
  EXPECT_TRUE(PathExists(drive_.path() + "/chosen"));
  EXPECT_GT(GetMyDiskFreeSpace(), 0.0);

  std::filesystem::remove_all(file);
  // Once the obstacle is gone the choice is stored, which the call reports as std::nullopt.
  EXPECT_EQ(UseRecorderFolder(L"d:\\stored"), std::nullopt);
  EXPECT_EQ(ReadRecorderFolderPathFromIni(), L"d:\\stored");
  EXPECT_EQ(GetRecorderFolderW(), L"d:\\stored");
}

TEST_F(ToolsTest, DetailLogOnlyWhenTheSettingAsksForIt) {
  // Only the exact value 1 in the right section turns the detail log on. A missing key, 0, yes, or
  // the key in another section all read as off.
  const std::vector<std::pair<std::string, bool>> cases{
      {"[TavixRecorder]\r\nRecorderPath=d:\\TavixRecorder\r\n", false},
      {"[TavixRecorder]\r\nDetailLog=1\r\n", true},
      {"[TavixRecorder]\r\nDetailLog=0\r\n", false},
      {"[TavixRecorder]\r\nDetailLog=yes\r\n", false},
      {"[Other]\r\nDetailLog=1\r\n", false},
  };
  for (const auto& [ini, on] : cases) {
    WriteIni(ini);
    EXPECT_EQ(ReadDetailLogFromIni(), on) << ini;
  }
}

// The recording's buffer is taken only as a whole number of MB within its
// bounds; anything else leaves the default.
TEST_F(ToolsTest, RecordingBufferOnlyAsAWholeNumberWithinItsBounds) {
  // Accepted values run from 1 to 1024 inclusive. A sign, a unit suffix or leading zeros makes the
  // value rejected, and std::nullopt means the default is kept.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases{
      {"[TavixRecorder]\r\nRecorderPath=d:\\TavixRecorder\r\n", std::nullopt},
      {"[TavixRecorder]\r\nRecordingBufferMB=16\r\n", 16},
      {"[TavixRecorder]\r\nRecordingBufferMB=1\r\n", 1},
      {"[TavixRecorder]\r\nRecordingBufferMB=1024\r\n", 1024},
      {"[TavixRecorder]\r\nRecordingBufferMB=0\r\n", std::nullopt},
      {"[TavixRecorder]\r\nRecordingBufferMB=1025\r\n", std::nullopt},
      {"[TavixRecorder]\r\nRecordingBufferMB=-5\r\n", std::nullopt},
      {"[TavixRecorder]\r\nRecordingBufferMB=16MB\r\n", std::nullopt},
      {"[TavixRecorder]\r\nRecordingBufferMB=00016\r\n", std::nullopt},
      {"[Other]\r\nRecordingBufferMB=16\r\n", std::nullopt},
  };
  for (const auto& [ini, megabytes] : cases) {
    WriteIni(ini);
    EXPECT_EQ(ReadRecordingBufferMBFromIni(), megabytes) << ini;
  }
}

TEST_F(ToolsTest, MarkerValueReadsAsAbsent) {
  // A value equal to this exact text counts as absent, so the read fails and leaves the
  // out-parameter unchanged.
  WriteIni("[TavixRecorder]\r\nRecorderPath=__78BCEE36CE9D430CB__77F1767F857B18F__\r\n");
  std::wstring value = L"untouched";
  EXPECT_FALSE(ReadIniString(AnsiToWide(IniFile()), L"TavixRecorder", L"RecorderPath", &value));
  EXPECT_EQ(value, L"untouched");
  // Absent means the default is written back.
  EXPECT_EQ(ReadRecorderFolderPathFromIni(), L"d:\\TavixRecorder");
}

TEST_F(ToolsTest, FolderOnAMissingDriveIsLoggedAndGivesNoFreeSpace) {
  unsetenv("TAVIX_DRIVE_D");
  EXPECT_EQ(GetRecorderFolderW(), L"");
  EXPECT_EQ(GetMyDiskFreeSpace(), -1.0);
  const std::string log = Log();
  EXPECT_NE(log.find("create_directories:[d:\\TavixRecorder]failed. message:"), std::string::npos);
  EXPECT_NE(log.find("GetDiskFreeSpaceEx Error"), std::string::npos);
}

TEST_F(ToolsTest, FreeSpaceIsWhatTheUserMayWriteInGigabytes) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(drive_.path().c_str(), &vfs), 0);
  // The expected value is blocks available to the user times fragment size over 2^30. For example,
  // 262144 blocks of 4096 bytes gives 1.0. The 0.1 tolerance allows for other writes to the volume
  // between the two measurements.
  const double expected =
      static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) / (1024.0 * 1024 * 1024);
  EXPECT_NEAR(GetMyDiskFreeSpace(), expected, 0.1);
}

TEST_F(ToolsTest, IniReadNeedsTheFileAndWriteCreatesIt) {
  const testsupport::TempFolder folder;  // of this case: the program-wide %APPDATA% keeps what a case wrote
  const std::wstring ini = AnsiToWide(folder.path() + "/sub/dir/x.ini");
  std::wstring value;
  EXPECT_FALSE(ReadIniString(ini, L"S", L"K", &value));
  // The write creates the missing sub/dir folders. The read that follows uses lower-case section
  // and key names, so lookups ignore case.
  ASSERT_TRUE(WriteIniString(ini, L"S", L"K", L"\u4E2D\u6587"));
  ASSERT_TRUE(ReadIniString(ini, L"s", L"k", &value));
  EXPECT_EQ(value, L"\u4E2D\u6587");
}

TEST_F(ToolsTest, LongIniValuesAreCutTo5119Characters) {
  WriteIni("[S]\r\nK=" + std::string(6000, 'x') + "\r\n");
  std::wstring value;
  ASSERT_TRUE(ReadIniString(AnsiToWide(IniFile()), L"S", L"K", &value));
  // A 6000-character value is read successfully but cut short, not rejected.
  EXPECT_EQ(value.size(), 5119u);
}

// Whether the recorder takes its default settings, found in a child process
// so that a read that waits for good fails the case within a bound.
std::optional<int> DefaultsSeenInChild() {
  // The child's exit code comes back, so 0 means all three defaults were seen.
  return testsupport::RunForkedWithin(std::chrono::seconds(20), [] {
    const bool defaults = GetRecorderFolderW() == L"d:\\TavixRecorder" && !ReadDetailLogFromIni() &&
                          ReadSkipPicturesFromIni();
    return defaults ? 0 : 1;
  });
}

TEST_F(ToolsTest, SettingsFileThatIsNoRegularFileOrTooLargeGivesTheDefaults) {
  const std::string file = IniFile();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // Each case puts something unreadable at the ini's path. For the large file, 4 << 20 is 4194304
  // bytes of filler, so with the header the file is over the limit named in the log.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(file); }, "it is not a regular file"},
      {"a file over 4 MiB",
       [&] { WriteIni("[TavixRecorder]\r\nDetailLog=1\r\n" + std::string(4 << 20, ';')); },
       "it is larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(DefaultsSeenInChild(), 0) << c.what;
    EXPECT_NE(Log().find("File not read, " + c.reason + ": " + file), std::string::npos) << c.what;
    // The user's file is left as it was.
    EXPECT_TRUE(std::filesystem::exists(file)) << c.what;
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing, so the next case still runs on
    // a clean path.
    std::filesystem::remove_all(file, error);
  }
}

TEST_F(ToolsTest, ValueHoldingANulReadsAsAbsentAndIsLoggedWithoutItsText) {
  // The length 43 counts past the embedded NUL, through secret and the final \r\n. Without it the
  // string would stop at the NUL.
  WriteIni(std::string("[TavixRecorder]\r\nRecorderPath=d:\\x\0secret\r\n", 43));
  std::wstring value = L"untouched";
  EXPECT_FALSE(ReadIniString(AnsiToWide(IniFile()), L"TavixRecorder", L"RecorderPath", &value));
  EXPECT_EQ(value, L"untouched");
  EXPECT_NE(Log().find("INI value holds a NUL character and is taken as absent: RecorderPath"),
            std::string::npos);
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST(MakeAbsolutePath, AppendsOnlyPathsWithoutDriveAndRoot) {
  // Only a drive-letter path or a double-backslash share path is kept as given. Every other path
  // is joined after the base and a backslash.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"converttools\\ffmpeg.exe", L"C:\\App\\converttools\\ffmpeg.exe"},
      {L"C:\\x", L"C:\\x"},
      {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\x", L"C:\\App\\\\x"},
      {L"key", L"C:\\App\\key"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(MakeAbsolutePathFrom(L"C:\\App", path), expected);
  }
}

TEST(MakeAbsolutePath, UsesTheProgramFolder) {
  const std::wstring converter = GetConvertToolPath();
  EXPECT_NE(converter.find(L"\\converttools\\ffmpeg.exe"), std::wstring::npos);
  // The check that the result starts with / shows the program folder is an absolute POSIX path,
  // even though the joined part uses backslashes.
  EXPECT_EQ(converter.rfind(L"/", 0), 0u);  // the program folder is absolute
  std::wstring inPlace = L"key";
  MakeAbsolutePath(&inPlace);
  EXPECT_EQ(WideToUtf8(inPlace), GetMqttKeyFolder());
}

TEST(Conversions, RoundTripAndReplaceWhatCannotBeRepresented) {
  EXPECT_EQ(WideToAnsi(L"\u4E2D\u6587"), "中文");
  EXPECT_EQ(AnsiToWide("中文"), L"\u4E2D\u6587");
  EXPECT_EQ(Utf8ToAnsi("中文"), "中文");
  EXPECT_EQ(AnsiToUtf8("中文"), "中文");
  std::wstring lone = L"a";
  // 0xDC00 is a lone low surrogate, which has no character of its own. It becomes ? and the
  // conversion still reports success.
  lone.push_back(static_cast<wchar_t>(0xDC00));
  std::string out;
  EXPECT_TRUE(WideToAnsi(lone, out));
  EXPECT_EQ(out, "a?");
}

TEST(Registry, ReadsDwordOnlyFromADwordAndStringFromAnyValue) {
  using platform::registry::Root;
  ASSERT_TRUE(platform::registry::SetDword(Root::LocalMachine, "SOFTWARE\\Tavix", "version", 5));
  ASSERT_TRUE(platform::registry::SetString(Root::LocalMachine, "SOFTWARE\\Tavix", "appkey", "k"));
  std::uint32_t dword = 99;
  EXPECT_TRUE(ReadRegDword(Root::LocalMachine, L"SOFTWARE\\Tavix", L"version", &dword));
  EXPECT_EQ(dword, 5u);
  dword = 99;
  // A string-typed value and a missing value both fail the DWORD read, and the earlier 99 is left
  // in place.
  EXPECT_FALSE(ReadRegDword(Root::LocalMachine, L"SOFTWARE\\Tavix", L"appkey", &dword));
  EXPECT_FALSE(ReadRegDword(Root::LocalMachine, L"SOFTWARE\\Tavix", L"missing", &dword));
  EXPECT_EQ(dword, 99u);
  std::wstring text;
  EXPECT_TRUE(ReadRegString(Root::LocalMachine, L"SOFTWARE\\Tavix", L"appkey", &text));
  EXPECT_EQ(text, L"k");
  EXPECT_FALSE(ReadRegString(Root::LocalMachine, L"SOFTWARE\\Other", L"appkey", &text));
}

TEST(LocalTime, FormatsFileNameTime) {
  std::tm time{};
  time.tm_year = 2021 - 1900;
  // tm_mon counts from 0, so 7 is August, and tm_year counts from 1900.
  time.tm_mon = 7;
  time.tm_mday = 19;
  time.tm_hour = 7;
  time.tm_min = 6;
  time.tm_sec = 56;
  EXPECT_EQ(FormatLocalTime(time), "2021-08-19_07-06-56");
  // 19 characters is the length of the YYYY-MM-DD_hh-mm-ss form checked above.
  EXPECT_EQ(GetLocalTimeString().size(), 19u);
}

}  // namespace
