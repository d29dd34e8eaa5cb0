// The crash-report set-up: the record it hands to the library, the machine
// identifier from the adapters, the dump folder and the callback.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "app/CrashReport.h"
#include "settings/TextConversion.h"
#include "platform/crash/faultbox.h"
#include "platform/net/adapters.h"
#include "tests/support/child_process.h"
#include "tests/support/own_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"

namespace {

using platform::net::Adapter;

// The app key the set-up test below expects in the record; that test also requires that the log
// never contains it.
constexpr char kDefaultKey[] = "7d2e9a0c51b8f36e4a07c9d2b15e8f3a60c4d7b9";

// Sets only the four fields the adapter queries are tested on, and every other member of Adapter
// keeps its default. Tests pass the results to SetSimulatedAdapters.
Adapter MakeAdapter(const std::string& name, int type, bool physical, std::vector<std::uint8_t> address) {
  Adapter adapter;
  adapter.name = name;
  adapter.type = type;
  adapter.physical = physical;
  adapter.address = std::move(address);
  return adapter;
}

// One adapter list with the MAC text and machine id it must produce; the title names the case in
// failure output and in the generated test name.
struct MachineCase {
  const char* title;
  std::vector<Adapter> adapters;
  const char* mac;
  const wchar_t* id;
};

// GoogleTest calls this to print a parameter, so failure messages show the title instead of the
// adapter bytes.
void PrintTo(const MachineCase& machine, std::ostream* out) { *out << machine.title; }

class MachineIdTest : public ::testing::TestWithParam<MachineCase> {
 protected:
  // Clears the list each case installs, so no later test sees it.
  void TearDown() override { platform::net::ClearSimulatedAdapters(); }
};

// The cases show the choice: with no physical Ethernet adapter, the MAC text is all zeros and the
// id equals the no-adapter id. Of two physical Ethernet adapters, "enp3s0" wins over "enp9s0"
// although it is listed second. A non-physical bridge listed first is passed over.
TEST_P(MachineIdTest, IsTheDigestOfTheFirstPhysicalEthernetAddressAndTheKey) {
  platform::net::SetSimulatedAdapters(GetParam().adapters);
  EXPECT_EQ(GetMachineMacText(), GetParam().mac);
  EXPECT_EQ(GetMachineId(), GetParam().id);
}

// The expected text "52:54:00:12:34:56" is kQemuMac, so a case expecting it shows which adapter
// was picked.
const std::vector<std::uint8_t> kQemuMac{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const std::vector<std::uint8_t> kOtherMac{0xAA, 0xBB, 0xCC, 0x0D, 0x0E, 0x0F};

INSTANTIATE_TEST_SUITE_P(
    Adapters, MachineIdTest,
    ::testing::Values(
        MachineCase{"none", {}, "00:00:00:00:00:00", L"92109175419fc3d56f331898c8ada9a6"},
        MachineCase{"only wireless, virtual or loopback",
                    {MakeAdapter("wlp2s0", platform::net::kTypeWireless, true, kOtherMac),
                     MakeAdapter("docker0", platform::net::kTypeEthernet, false, kOtherMac),
                     MakeAdapter("lo", platform::net::kTypeLoopback, false, {0, 0, 0, 0, 0, 0}),
                     MakeAdapter("tun0", platform::net::kTypeOther, true, {})},
                    "00:00:00:00:00:00",
                    L"92109175419fc3d56f331898c8ada9a6"},
        MachineCase{"two physical Ethernet: the lower name",
                    {MakeAdapter("enp9s0", platform::net::kTypeEthernet, true, kOtherMac),
                     MakeAdapter("enp3s0", platform::net::kTypeEthernet, true, kQemuMac)},
                    "52:54:00:12:34:56",
                    L"44f2257f1bf93b90789777d80c763c9f"},
        MachineCase{"a physical Ethernet behind a bridge",
                    {MakeAdapter("br0", platform::net::kTypeEthernet, false, kOtherMac),
                     MakeAdapter("eth0", platform::net::kTypeEthernet, true, kQemuMac)},
                    "52:54:00:12:34:56",
                    L"44f2257f1bf93b90789777d80c763c9f"}),
    [](const ::testing::TestParamInfo<MachineCase>& param) {
      std::string name;
      // Keeps the title up to its first colon and turns each non-alphanumeric character into '_'.
      // For example, "two physical Ethernet: the lower name" becomes "two_physical_Ethernet".
      for (const char* c = param.param.title; *c && *c != ':'; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

// Eth0 is Ethernet but not physical and wlan0 is physical but not Ethernet, so each flag is shown
// to be read on its own. An unknown name gives an empty MAC text and false for both. The second
// argument of FormatAdapterMac is the byte separator.
TEST(AdapterQueriesTest, AnswerForTheNamedAdapterOnly) {
  platform::net::SetSimulatedAdapters({MakeAdapter("eth0", platform::net::kTypeEthernet, false, kQemuMac),
                                       MakeAdapter("wlan0", platform::net::kTypeWireless, true, kOtherMac)});
  EXPECT_EQ(FormatAdapterMac("eth0", "-"), "52-54-00-12-34-56");
  EXPECT_EQ(FormatAdapterMac("missing", ":"), "");
  EXPECT_TRUE(IsEthernetAdapter("eth0"));
  EXPECT_FALSE(IsPhysicalAdapter("eth0"));
  EXPECT_FALSE(IsEthernetAdapter("wlan0"));
  EXPECT_TRUE(IsPhysicalAdapter("wlan0"));
  EXPECT_FALSE(IsEthernetAdapter("missing"));
  EXPECT_FALSE(IsPhysicalAdapter("missing"));
  EXPECT_EQ(GetConnectionNames(), (std::set<std::string>{"eth0", "wlan0"}));
  // This test has no fixture, so the list is cleared here. Failed EXPECTs do not return early, so
  // this line is still reached.
  platform::net::ClearSimulatedAdapters();
}

// Gives an empty string when the file is missing, so an absent sysfs attribute never equals "1",
// "6" or "772".
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The Linux adapters as /sys/class/net shows them: physical when backed by a
// device, Ethernet when of link type 1 and not wireless.
TEST(AdapterQueriesTest, LinuxAdaptersAgreeWithSysClassNet) {
  namespace stdfs = std::filesystem;
  // Stays all zeros unless a physical Ethernet adapter with a six-byte address is found. Then it
  // takes the first such address in name order, because a std::set iterates sorted, which matches
  // the lower-name rule above.
  std::string expectedMac = "00:00:00:00:00:00";
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator("/sys/class/net")) {
    const std::string name = entry.path().filename();
    if (ReadLine(entry.path() / "type") == "772") continue;  // loopback
    names.insert(name);
  }
  for (const auto& name : names) {
    const stdfs::path folder = stdfs::path("/sys/class/net") / name;
    const bool physical = stdfs::exists(folder / "device");
    const bool wireless = stdfs::exists(folder / "wireless") || stdfs::exists(folder / "phy80211");
    const bool ethernet = ReadLine(folder / "type") == "1" && !wireless;
    EXPECT_EQ(IsPhysicalAdapter(name), physical) << name;
    EXPECT_EQ(IsEthernetAdapter(name), ethernet) << name;
    // Only six-byte hardware addresses are compared.
    if (ReadLine(folder / "addr_len") == "6") {
      std::string address = ReadLine(folder / "address");
      // Sysfs writes hex digits in lower case; the adapter query's text is compared in upper case.
      for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(FormatAdapterMac(name, ":"), address) << name;
      if (ethernet && physical && expectedMac == "00:00:00:00:00:00") expectedMac = address;
    }
  }
  EXPECT_EQ(GetConnectionNames(), names);
  EXPECT_EQ(GetMachineMacText(), expectedMac);
}

TEST(ProductVersionTextTest, ComesFromTheFilesVersionSection) {
  const std::string bin = testsupport::BinaryFolder();
  EXPECT_EQ(ProductVersionTextOf(bin + "/crash_version_1_2_3_4"), L"1.2.3.4");
  EXPECT_EQ(ProductVersionTextOf(bin + "/crash_version_10_0_65535_0"), L"10.0.65535.0");
  testsupport::TempFolder folder;
  const std::string plain = folder.path() + "/no_section";
  std::ofstream(plain) << "not a program";
  EXPECT_EQ(ProductVersionTextOf(plain), L"1.0.0.0");
  EXPECT_EQ(ProductVersionTextOf("/bin/true"), L"1.0.0.0");
  EXPECT_EQ(ProductVersionTextOf(folder.path() + "/missing"), L"1.0.0.0");
}

// Reads a record field as wide text, bounded to 64 units.
std::wstring Field(const char16_t* field) { return platform::crash::FieldText(field, 64); }

// The dump folder is found once a process, from the %APPDATA% of the first
// call: each case runs its body in a process of its own, with the folders it
// makes there.
class SetUpCrashReportTest : public ::testing::Test {
 protected:
  // Before each case, the simulated library is switched on and its recorded calls are dropped. One
  // physical Ethernet adapter with kQemuMac fixes the machine id to that address's digest.
  void SetUp() override {
    platform::crash::UseSimulatedCrashReports(true);
    platform::crash::ClearSimulatedInitCalls();
    platform::net::SetSimulatedAdapters({MakeAdapter("eth0", platform::net::kTypeEthernet, true, kQemuMac)});
  }
  void TearDown() override { platform::net::ClearSimulatedAdapters(); }
};

TEST_F(SetUpCrashReportTest, HandsFolderRecordAndCallbackToTheLibrary) {
  testsupport::InOwnProcess([] {
    const testsupport::TempFolder folder;
    testsupport::ScopedEnvironment environment;
    // %APPDATA% itself is missing: the set-up creates every level.
    const std::string appData = folder.path() + "/Roaming/deeper";
    environment.Set("APPDATA", appData);
    const testsupport::TemporaryLog log("crash_report_test", 1024);

    SetUpCrashReport();

    const std::string stem = WideToAnsi(GetProgramStem());
    EXPECT_EQ(stem, "crash_report_test");
    EXPECT_TRUE(std::filesystem::is_directory(appData + "/" + stem + "/Faultbox"));
    const auto calls = platform::crash::SimulatedInitCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The library receives a backslash-separated folder with a trailing separator, built from the
    // same APPDATA. The folder checked on disk above uses '/'.
    EXPECT_EQ(calls[0].dumpFolder, AnsiToWide(appData + "\\" + stem + "\\Faultbox\\"));
    EXPECT_EQ(Field(calls[0].info.appKey), AnsiToWide(kDefaultKey));
    EXPECT_EQ(Field(calls[0].info.fileVersion), GetProductVersionText());
    EXPECT_EQ(Field(calls[0].info.machineId), L"44f2257f1bf93b90789777d80c763c9f");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&calls[0].info);
    // Every byte from offset 384 to the end of the record must be zero. The assertion stops at the
    // first nonzero byte and reports its offset.
    for (std::size_t i = 384; i < sizeof(faultbox::CrashReportInfo); ++i) ASSERT_EQ(bytes[i], 0) << i;

    // The callback must be OnDump itself. Calling it returns the text and writes an error record
    // naming OnDump, which the log check below looks for.
    ASSERT_EQ(calls[0].onDump, &OnDump);
    EXPECT_EQ(std::wstring(calls[0].onDump()), L"TavixRecorder crashed");
    const std::string text = log.Text();
    EXPECT_TRUE(std::regex_search(text, std::regex(" E [^\n]*OnDump[^\n]*TavixRecorder crashed\n"))) << text;
    EXPECT_EQ(text.find(kDefaultKey), std::string::npos) << "the key is never logged";
  });
}

TEST_F(SetUpCrashReportTest, AnAppDataTooLongForItsBufferSetsNothingUp) {
  testsupport::InOwnProcess([] {
    const testsupport::TempFolder folder;
    testsupport::ScopedEnvironment environment;
    // Two 130-character components make APPDATA at least 262 characters long before the temp
    // folder's own path. The set-up must then make no library call and create nothing, checked
    // both by the empty temp folder and by the absent APPDATA.
    const std::string appData = folder.path() + "/" + std::string(130, 'a') + "/" + std::string(130, 'b');
    environment.Set("APPDATA", appData);
    SetUpCrashReport();
    EXPECT_TRUE(platform::crash::SimulatedInitCalls().empty());
    EXPECT_TRUE(testsupport::ListFiles(folder.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(appData));
  });
}

}  // namespace
