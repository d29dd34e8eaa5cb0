// The launcher and the flasher as programs, as a user starts them, on the
// simulated HID bus with a simulated touch frame, time shrunk a hundredfold.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <QFile>

#include "QuietFlasher/FirmwareImage.h"
#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/process/process.h"
#include "platform/sync/named_mutex.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;

// The launcher's single-instance mutex name; ASecondInstanceLeavesAtOnce creates it first, so the
// launched program finds it already taken.
constexpr char kMutexName[] = "Global\\UpgraderGxaTo41_{9F01CAF1-8B31-44d1-BF96-6D64B60CA008}";

class LauncherProgramTest : public ::testing::Test {
 protected:
  // Runs before every test, ahead of any program start, so each program the test starts sees this
  // simulated platform, HID file, shrunk time and log folders.
  void SetUp() override {
    // A fresh name for each test, passed on as TAVIX_SYNC_NAMESPACE.
    namespace_ = testsupport::UniqueName("upgrader");
    const std::map<std::string, std::string> environment = {
        {"APPDATA", folder_.path() + "/appdata"},
        {"ALLUSERSPROFILE", folder_.path() + "/allusers"},
        {"TAVIX_PLATFORM", "sim"},
        {"TAVIX_SIM_HID", hidIni_},
        {"TAVIX_SIM_TIME_SCALE", "0.01"},
        {"TAVIX_SIM_PC_SN", "SN-42"},
        {"TAVIX_SYNC_NAMESPACE", namespace_},
        {"QT_QPA_PLATFORM", "offscreen"}};
    // Overwrite is 1, so a value left by an earlier test, or TAVIX_SIM_TIME_SCALE raised to 0.05
    // by the dialog test, is replaced.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    // One touch frame with vendor 0x28E1 and release 0x6534; the command-mode test expects an
    // update to raise Release to 0x6541 in this same file.
    std::ofstream(hidIni_) << "[Frame]\nVendorId=0x28E1\nProductId=0x0A00\nUsage=0xA1\n"
                              "Release=0x6534\nModel=KV_Q7T_65_A\n";
  }
  // APPDATA, ALLUSERSPROFILE and QT_QPA_PLATFORM stay set, since the next SetUp overwrites them
  // anyway.
  void TearDown() override {
    for (const char* name : {"TAVIX_PLATFORM", "TAVIX_SIM_HID", "TAVIX_SIM_TIME_SCALE", "TAVIX_SIM_PC_SN",
                             "TAVIX_SYNC_NAMESPACE"}) {
      unsetenv(name);
    }
  }

  platform::process::RunResult RunLauncher(const std::vector<std::string>& arguments) {
    // 120 s is the bound on one whole run; the shrunk time keeps real runs well under it.
    return platform::process::Run(testsupport::BinaryFolder() + "/UpgraderGxaTo41", arguments, 120s);
  }
  std::string LogFolder() const { return folder_.path() + "/appdata/Kovalo/VazuzuriDu41"; }
  std::string Logs() const {
    std::string all;
    // Every .log file in listing order is joined; size > 4 keeps substr in range and skips a file
    // named just ".log".
    for (const auto& file : testsupport::ListFiles(LogFolder())) {
      if (file.size() > 4 && file.substr(file.size() - 4) == ".log") all += ReadFile(file);
    }
    return all;
  }
  // The flasher's output as the launcher logged it, chunk by chunk, with the
  // records' headers (and the line breaks that ended records) taken out.
  std::string FlasherOutput() const {
    // Static, so it is compiled once; it matches an optional line break, date, time to
    // milliseconds, a number, one of D/I/W/E, then text up to "] ".
    static const std::regex header(
        R"(\n?\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ [DIWE] [^\]\n]*\] )");
    return std::regex_replace(Logs(), header, "");
  }
  std::string CounterIni() const { return folder_.path() + "/allusers/vazuzuriDu41/config.ini"; }
  std::string Counter(const std::string& key) const {
    // "<absent>" tells a missing key apart from an empty one; 64 is the longest value read back.
    return platform::ini::GetString(CounterIni(), "Settings", key, "<absent>", 64);
  }
  // Images are registered before the lookup; an unreadable image gives an empty string, which then
  // fails the size check against the written image.
  static std::string Embedded(const std::string& model) {
    quietflasher::RegisterFirmwareImages();
    QFile file(QString::fromStdString(quietflasher::ImagePathFor(model)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }

  testsupport::TempFolder folder_;
  // Built from folder_, which must stay declared above it so its path exists first.
  std::string hidIni_ = folder_.path() + "/hid.ini";
  std::string namespace_;
};

TEST_F(LauncherProgramTest, ASecondInstanceLeavesAtOnce) {
  // Starts as Failed, so the assertion catches a Create that leaves it unset.
  platform::sync::NamedMutex::Opened opened = platform::sync::NamedMutex::Opened::Failed;
  auto held = platform::sync::NamedMutex::Create(kMutexName, &opened);
  ASSERT_EQ(opened, platform::sync::NamedMutex::Opened::Created);
  const auto run = RunLauncher({"x"});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(Logs().find("Has another Instance , exit() !"), std::string::npos);
  // No check status in the log shows the second instance left before checking.
  EXPECT_EQ(Logs().find("m_checkStatus:"), std::string::npos);
}

TEST_F(LauncherProgramTest, CommandModeChecksThenWritesTheEmbeddedImageWhateverTheCounter) {
  platform::fs::CreateDirectories(folder_.path() + "/allusers/vazuzuriDu41", nullptr);
  // A counter of 9 is preset to show that command mode updates regardless and leaves the count as
  // it was.
  platform::ini::WriteString(CounterIni(), "Settings", "UpdateCounts", "9");
  const auto run = RunLauncher({"now"});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  // rfind picks the last "result=" line, the one printed at the end of the run.
  EXPECT_EQ(run.output.substr(run.output.rfind("result=")), "result=0x00000000\n");
  const std::string logs = Logs();
  EXPECT_NE(logs.find("argv[1]:now"), std::string::npos);
  EXPECT_NE(logs.find("check 60"), std::string::npos);
  EXPECT_NE(logs.find("update 60"), std::string::npos);
  // The status is logged in decimal: 0x28E1 * 65536 + 0x6534 = 685834240 + 25908 = 685860148.
  EXPECT_NE(logs.find("m_checkStatus:" + std::to_string(0x28E16534)), std::string::npos);
  const std::string output = FlasherOutput();
  // Release 0x6534 is below 0x6541, so the frame is taken to need the update.
  EXPECT_NE(output.find("device-28e1 found, < 6541, return: 28e16534"), std::string::npos);
  EXPECT_NE(output.find("upgrade successfully, return: 0x28e10000"), std::string::npos);
  EXPECT_NE(output.find("result=0x28E16534"), std::string::npos);
  // 0x28E10000 is the vendor in the high half with zero below it, the value this run reports for
  // success.
  EXPECT_NE(logs.find("Found34Touch，m_updateStatus:" + std::to_string(0x28E10000)), std::string::npos);
  EXPECT_NE(logs.find("sn:SN-42"), std::string::npos);
  // The simulated frame stores the written image beside its INI file, under the name ".image.bin".
  const std::string image = ReadFile(hidIni_ + ".image.bin");
  EXPECT_EQ(image.size(), Embedded("KV_Q7T_65_A").size());
  EXPECT_TRUE(image == Embedded("KV_Q7T_65_A"));
  EXPECT_EQ(platform::ini::GetString(hidIni_, "Frame", "Release", "", 16), "0x6541");
  EXPECT_EQ(Counter("UpdateCounts"), "9");
  EXPECT_EQ(Counter("UpdateSuccess"), "1");
  const std::string records = ReadFile(LogFolder() + "/tallybook.jsonl");
  EXPECT_NE(records.find("\"event\":\"update\",\"attributes\":{\"retType\":\"Success_VazuzuriDu41\","
                         "\"retValue\":\"" + std::to_string(0x28E10000) + "\",\"sn\":\"SN-42\""),
            std::string::npos)
      << records;

  // The frame has the new release now: the next run only checks.
  const auto again = RunLauncher({"now"});
  // The second run finds release 0x6541, so it only checks and exits with 1.
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.output.substr(again.output.rfind("result=")), "result=0x00000001\n");
}

// Without a log folder it can make, the launcher says so once, leaves its
// records on standard error and does its work all the same.
TEST_F(LauncherProgramTest, CommandModeWorksWhenItsLogFolderCannotBeMade) {
  // A plain file sits where APPDATA's folder would be, so the log folder cannot be made ("Not a
  // directory").
  std::ofstream(folder_.path() + "/appdata") << "a file where the folder would be";
  const auto run = RunLauncher({"now"});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  const std::string notice = "VazuzuriDu41 log: cannot create '" + LogFolder() +
                             "': Not a directory; records go to standard error\n";
  EXPECT_NE(run.output.find(notice), std::string::npos) << run.output;
  // The first and the last match are at the same place only when the notice appears exactly once.
  EXPECT_EQ(run.output.find("VazuzuriDu41 log: "), run.output.rfind("VazuzuriDu41 log: "))
      << "said once";
  EXPECT_NE(run.output.find("] argv[1]:now\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("result=0x00000000\n"), std::string::npos) << run.output;
  EXPECT_EQ(platform::ini::GetString(hidIni_, "Frame", "Release", "", 16), "0x6541");
  EXPECT_EQ(Counter("UpdateSuccess"), "1");
}

TEST_F(LauncherProgramTest, CommandModeWithoutAFrameReturnsMinusOne) {
  // Truncating replaces the frame with a single device of another vendor, so no frame is found.
  std::ofstream(hidIni_, std::ios::trunc) << "[Plain]\nVendorId=0x046D\nProductId=0xC077\nUsage=0x02\n";
  const auto run = RunLauncher({"1"});
  // Exit 255 is the low byte of -1, which is also printed as 0xFFFFFFFF.
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output.substr(run.output.rfind("result=")), "result=0xFFFFFFFF\n");
  EXPECT_NE(ReadFile(LogFolder() + "/tallybook.jsonl").find("\"record\":\"SN-42:-1\""), std::string::npos);
}

// The frame starts in DFU mode (product 0xDF11) and, with the stuck-dfu fault set, never leaves
// it.
TEST_F(LauncherProgramTest, CommandModeReportsAFrameThatStaysInDfuModeAsAFailure) {
  std::ofstream(hidIni_, std::ios::trunc) << "[Frame]\nVendorId=0x28E1\nProductId=0xDF11\nUsage=0xDF\n"
                                             "Release=0x0102\nFault=stuck-dfu\n";
  const auto run = RunLauncher({"1"});
  ASSERT_TRUE(run.started);
  // 251 is the low byte of 0xFFFFFFFB, which is -5.
  EXPECT_EQ(run.exitCode, 251);
  EXPECT_EQ(run.output.substr(run.output.rfind("result=")), "result=0xFFFFFFFB\n");
  EXPECT_NE(Logs().find("] Failed_StaysInDfu\n"), std::string::npos);
  // The device opened, so the failure lies in the DFU state and not in getting a handle.
  EXPECT_EQ(Logs().find("No handle ,ret:"), std::string::npos);
  EXPECT_NE(ReadFile(LogFolder() + "/tallybook.jsonl")
                .find("\"event\":\"check\",\"attributes\":{\"retType\":\"Failed_StaysInDfu\",\"retValue\":\"" +
                      std::to_string(0x28E10007) + "\""),
            std::string::npos);
}

// Each case pairs an INI text with flasher arguments and the exit status and final line expected;
// the status is not always the result's low byte (0x1FF70000 ends with 8).
TEST_F(LauncherProgramTest, TheFlasherEndsWithItsResultLineAndAnEightBitStatus) {
  struct Case {
    std::string devices;
    std::vector<std::string> arguments;
    int status;
    std::string resultLine;
  } cases[] = {
      {"[Plain]\nVendorId=0x1FF7\nProductId=0x0101\nUsage=0x01\n", {"check", "2"}, 8, "result=0x1FF70000\n"},
      {"", {}, 254, "result=0xFFFFFFFE\n"},
      {"[Frame]\nModel=KV_Q7T_86_A\nRelease=0x6534\n", {"check"}, 0, "result=0x28E16534\n"},
      {"[Frame]\nModel=KV_Q7T_86_A\nRelease=0x6534\nFault=reject-end\n", {"update", "1"}, 4,
       "result=0x28E10004\n"},
  };
  for (const auto& c : cases) {
    // Truncating gives every case only its own devices; the second case leaves the bus empty and
    // passes no arguments.
    std::ofstream(hidIni_, std::ios::trunc) << c.devices;
    const auto run = platform::process::Run(testsupport::BinaryFolder() + "/vazuzuriDu41/QuietFlasher",
                                            c.arguments, 120s);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.status) << c.devices;
    // Guards the substr below against a length that would underflow.
    ASSERT_GE(run.output.size(), c.resultLine.size());
    EXPECT_EQ(run.output.substr(run.output.size() - c.resultLine.size()), c.resultLine) << run.output;
    // The first "result=" is the one at the end, so it was printed only once.
    EXPECT_EQ(run.output.find("result="), run.output.size() - c.resultLine.size()) << "printed once";
  }
}

// No arguments selects dialog mode.
TEST_F(LauncherProgramTest, DialogModeShowsTheSuccessAndLeavesAfterTheRecord) {
  // Time at a twentieth: the notice is up 250 ms after the worker's start and
  // may stay 15 s. The transfer takes over half a second, as a real one takes
  // many: the notice is up well before it ends, and ends after it even on a
  // loaded machine.
  setenv("TAVIX_SIM_TIME_SCALE", "0.05", 1);
  // The line is appended to SetUp's last section, [Frame], which slows each block of the transfer.
  std::ofstream(hidIni_, std::ios::app) << "BlockMicroseconds=300\n";
  const auto run = RunLauncher({});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  const std::string logs = Logs();
  // The first dialog run raises the absent counter to 1.
  EXPECT_NE(logs.find("UpdateCounts:1"), std::string::npos);
  EXPECT_NE(logs.find("check 300"), std::string::npos);
  EXPECT_NE(logs.find("update 300"), std::string::npos);
  EXPECT_NE(logs.find("shown:Success_VazuzuriDu41 !"), std::string::npos) << logs;
  EXPECT_NE(ReadFile(LogFolder() + "/tallybook.jsonl").find("Success_VazuzuriDu41"), std::string::npos);
  EXPECT_EQ(Counter("UpdateCounts"), "1");
  EXPECT_EQ(Counter("UpdateSuccess"), "1");
  EXPECT_TRUE(ReadFile(hidIni_ + ".image.bin") == Embedded("KV_Q7T_65_A"));

  // After a success the dialog mode does nothing more.
  const auto next = RunLauncher({});
  EXPECT_EQ(next.exitCode, 0);
  // With the counter at 1 and a success recorded, the run ends before checking and the counter
  // stays 1.
  EXPECT_NE(Logs().find("UpdateCounts:1 or  UpdateSuccess ,  exit() !"), std::string::npos);
  EXPECT_EQ(Counter("UpdateCounts"), "1");
}

}  // namespace
