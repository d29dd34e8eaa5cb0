/*
 * Tests BaseInfoHelper's machine readings against simulated network adapters, a local post
 * recorder that stands in for the probe host, environment variables and a simulated settings
 * store. The working adapter is found by probing a URL and matching the connection's local address
 * against each adapter's addresses. Its hardware address is given with dashes, or as twelve zeros
 * when none is found, and the result is kept after the first probe. Other tests cover language and
 * time-zone texts, edition names built from version records, and values read from the store, the
 * screen and the installer. TearDown resets the simulated adapters and the screen geometry.
 */
#include "analytics/BaseInfoHelper.h"

#include <gtest/gtest.h>

#include "platform/installer/product_version.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "platform/net/adapters.h"
#include "platform/registry/registry.h"
#include "platform/ui/screen.h"
#include "tests/support/machine_folders.h"
#include "tests/support/post_recorder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"

namespace {

namespace net = platform::net;
using testsupport::PostRecorder;

net::Adapter MakeAdapter(const std::string& name, int type, int operStatus,
                         std::vector<std::uint8_t> mac, std::vector<std::string> ips) {
  net::Adapter adapter;
  adapter.name = name;
  adapter.description = name + " adapter";
  adapter.type = type;
  adapter.operStatus = operStatus;
  adapter.physical = true;
  adapter.address = std::move(mac);
  for (const auto& ip : ips) adapter.ipv4.push_back({ip, "255.0.0.0"});
  adapter.gateway = "10.0.0.1";
  return adapter;
}

const net::Adapter kWired = MakeAdapter("eth0", net::kTypeEthernet, net::kOperOperational,
                                        {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {"127.0.0.1"});
const net::Adapter kWireless = MakeAdapter("wlan0", net::kTypeWireless, net::kOperConnected,
                                           {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, {"10.1.2.3"});
const net::Adapter kDisconnected =
    MakeAdapter("eth9", net::kTypeEthernet, net::kOperDisconnected,
                {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {"127.0.0.1"});
const net::Adapter kSecondAddress = MakeAdapter("eth1", net::kTypeEthernet, net::kOperOperational,
                                                {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
                                                {"192.168.7.7", "127.0.0.1"});

class WorkingAdapterTest : public ::testing::Test {
 protected:
  // Clears the list so adapters set by one test do not reach the next.
  void TearDown() override { net::ClearSimulatedAdapters(); }
  // One shared recorder for all tests here; each test asserts that it started.
  PostRecorder* recorder_ = &PostRecorder::Shared();
};

// The probe's connection to the recorder leaves from 127.0.0.1: the adapter
// holding that address is the working one, wherever it stands.
TEST_F(WorkingAdapterTest, TheAdapterOfTheProbesAddressWins) {
  ASSERT_TRUE(recorder_->started());
  struct Case {
    const char* name;
    std::vector<net::Adapter> adapters;
    std::string mac;
  } cases[] = {
      {"first", {kWired, kWireless}, "00-1A-2B-3C-4D-5E"},
      {"last", {kWireless, kWired}, "00-1A-2B-3C-4D-5E"},
      {"second address", {kWireless, kSecondAddress}, "02-00-00-00-00-01"},
      {"disconnected never", {kDisconnected, kWireless}, "000000000000"},
      {"disconnected before working", {kDisconnected, kWireless, kWired}, "00-1A-2B-3C-4D-5E"},
      {"no match", {kWireless}, "000000000000"},
      {"no adapter", {}, "000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::SetSimulatedAdapters(c.adapters);
    // A new helper for each case, so an id kept from an earlier case is not reused.
    BaseInfoHelper helper(recorder_->Url("/probe"));
    EXPECT_EQ(helper.GetCurrentWorkIpAddress(""), "127.0.0.1");
    EXPECT_EQ(helper.GetCurrentWorkMac(), c.mac);
  }
}

TEST_F(WorkingAdapterTest, AFailedProbeGivesTheZeroIdWhichIsKept) {
  testsupport::TemporaryLog log("machine_information_test");
  net::SetSimulatedAdapters({kWired});
  // Nothing listens on ClosedPort, so the probe fails: the address is empty and the id is zero.
  const std::string closed = "http://127.0.0.1:" + std::to_string(PostRecorder::ClosedPort());
  BaseInfoHelper unreachable(closed);
  EXPECT_EQ(unreachable.GetCurrentWorkIpAddress(""), "");
  EXPECT_EQ(unreachable.GetTid(), "000000000000");
  const std::string probed = log.Text();
  ASSERT_NE(probed.find("curl_easy_perform"), std::string::npos) << "a failed probe is logged";
  // Kept: asked again, it gives the same id without probing again.
  EXPECT_EQ(unreachable.GetTid(), "000000000000");
  // Searching only after the earlier log length shows that the second GetTid wrote no new probe
  // entry.
  EXPECT_EQ(log.Text().find("curl_easy_perform", probed.size()), std::string::npos) << log.Text();
  BaseInfoHelper unset;  // no probe host set: nothing is asked
  // Without a probe host there is no connection, so the id is zero.
  EXPECT_EQ(unset.GetCurrentWorkMac(), "000000000000");
  // A given url replaces the probe host.
  EXPECT_EQ(unset.GetCurrentWorkIpAddress(recorder_->Url("/x")), "127.0.0.1");
}

// A tunnel or point-to-point link (tun, WireGuard, PPP) carries the traffic
// but has no hardware address: the zero id, found by one probe and kept.
TEST_F(WorkingAdapterTest, AWorkingAdapterWithoutAHardwareAddressGivesTheZeroIdOnce) {
  PostRecorder probe;
  ASSERT_TRUE(probe.started());
  const net::Adapter tunnel =
      MakeAdapter("tun0", net::kTypeOther, net::kOperOperational, {}, {"127.0.0.1"});
  net::SetSimulatedAdapters({kWireless, tunnel});
  BaseInfoHelper helper(probe.Url("/probe"));
  EXPECT_EQ(helper.GetTid(), "000000000000");
  EXPECT_EQ(helper.GetTid(), "000000000000");
  // Two calls and one request: a zero-id result is kept just like any other.
  EXPECT_EQ(probe.Requests().size(), 1u);
}

// The probe's connection over IPv6 leaves from ::1: the adapter that lists it
// among its IPv6 addresses is the working one.
TEST_F(WorkingAdapterTest, AProbeOverIpv6FindsTheAdapterOfItsAddress) {
  testsupport::PostRecorderOptions options;
  options.ipv6 = true;
  PostRecorder probe(options);
  ASSERT_TRUE(probe.started());
  net::Adapter dualStack = MakeAdapter("eth2", net::kTypeEthernet, net::kOperOperational,
                                       {0x02, 0x00, 0x00, 0x00, 0x00, 0x66}, {"10.6.6.6"});
  // The IPv6 list is searched too, and the match can be at any position, here the second.
  dualStack.ipv6 = {"fe80::66", "::1"};
  net::SetSimulatedAdapters({kWireless, dualStack});
  BaseInfoHelper helper(probe.Url("/probe"));
  // The IPv6 address comes back without brackets.
  EXPECT_EQ(helper.GetCurrentWorkIpAddress(""), "::1");
  EXPECT_EQ(helper.GetTid(), "02-00-00-00-00-66");
}

// The connection was made, the answer never comes: the probe gives up after
// its time-out, and the connection's local address still names the adapter.
TEST_F(WorkingAdapterTest, AProbeWithoutAnAnswerStillTellsTheWorkingAdapter) {
  testsupport::PostRecorderOptions options;
  options.silent = true;
  PostRecorder probe(options);
  ASSERT_TRUE(probe.started());
  net::SetSimulatedAdapters({kWireless, kWired});
  BaseInfoHelper helper(probe.Url("/probe"));
  // No answer arrives, yet the local address of the connection still selects kWired, which is
  // listed second.
  EXPECT_EQ(helper.GetTid(), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(probe.Requests().size(), 1u);
}

TEST_F(WorkingAdapterTest, AdapterRecords) {
  // A one-byte hardware address, no IPv4 address, and no gateway after the next line.
  net::Adapter other = MakeAdapter("ppp0", net::kTypePpp, net::kOperOperational, {0x01}, {});
  other.gateway.clear();
  net::SetSimulatedAdapters({kWired, kWireless, other, kDisconnected});
  BaseInfoHelper helper;
  std::vector<NetAdapterInfo> adapters;
  helper.GetAllNetAdapterInfo(adapters);
  // The disconnected adapter is left out, and the listed order is kept. The types map as Ethernet
  // → 0, wireless → 1, PPP → 4.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].type, 0);
  EXPECT_EQ(adapters[1].type, 1);
  EXPECT_EQ(adapters[2].type, 4);
  EXPECT_EQ(adapters[1].mac, "52-54-00-12-34-56");
  // kWireless was given no IPv6 addresses, so the list stays empty.
  EXPECT_TRUE(adapters[1].ipv6.empty());
  EXPECT_EQ(adapters[0].desc, "eth0 adapter");
  ASSERT_EQ(adapters[0].ipInfos.size(), 1u);
  EXPECT_EQ(adapters[0].ipInfos[0].mask, "255.0.0.0");
  EXPECT_EQ(adapters[0].ipInfos[0].gateway, "10.0.0.1");
  // An adapter without an address or gateway reads 0.0.0.0, as the IP Helper lists it.
  ASSERT_EQ(adapters[2].ipInfos.size(), 1u);
  EXPECT_EQ(adapters[2].ipInfos[0].ip, "0.0.0.0");
  EXPECT_EQ(adapters[2].ipInfos[0].gateway, "0.0.0.0");
}

TEST(MachineTextsTest, Languages) {
  // Identifiers in the table get named texts; any other identifier is written in decimal, so
  // 0x0407 becomes "1031" and 0 becomes "0".
  const std::pair<unsigned, const char*> cases[] = {
      {0x0804, "Chinese - China zh-cn"},       {0x0C04, "Chinese - Hong Kong SAR zh-hk"},
      {0x1404, "Chinese - Macau SAR zh-mo"},   {0x1004, "Chinese - Singapore"},
      {0x0404, "Chinese - Taiwan zh-tw"},      {0x0409, "English - United States en-us"},
      {0x0809, "English - Great Britain en-gb"}, {0x0C09, "English - Australia en-au"},
      {0x1009, "English - Canada en-ca"},      {0x4009, "English - India en-in"},
      {0x0407, "1031"},                        {0, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(BaseInfoHelper::LanguageText(id), text) << id;
  // The language comes from LC_ALL. zh_HK maps to the table entry that the first loop expects for
  // 0x0C04.
  const testsupport::ScopedEnvironment locale("LC_ALL", "zh_HK.UTF-8");
  EXPECT_EQ(BaseInfoHelper().GetPCLanguage(), "Chinese - Hong Kong SAR zh-hk");
  // Outside the named table the identifier is told as a number.
  const std::pair<const char*, const char*> locales[] = {
      {"fr_FR.UTF-8", "1036"}, {"ja_JP.UTF-8", "1041"}, {"en_NZ.UTF-8", "5129"}};
  for (const auto& [name, text] : locales) {
    const testsupport::ScopedEnvironment other("LC_ALL", name);
    EXPECT_EQ(BaseInfoHelper().GetPCLanguage(), text) << name;
  }
}

TEST(MachineTextsTest, TimeZones) {
  testsupport::ScopedEnvironment environment;
  // POSIX TZ signs are inverted: "XST-8" is eight hours ahead and reads UTC+8. Minutes are
  // dropped, so IST-5:30 reads UTC+5. A zero offset reads "UTC0" with no sign, and a zone name
  // such as Asia/Singapore is resolved to its offset.
  const std::pair<const char*, const char*> cases[] = {
      {"XST-8", "UTC+8"},   {"UTC0", "UTC0"},          {"EST5", "UTC-5"},
      {"IST-5:30", "UTC+5"}, {"LINT-14", "UTC-10"},   {"BIT12", "UTC+12"},
      {"Asia/Singapore", "UTC+8"},
  };
  for (const auto& [tz, text] : cases) {
    environment.Set("TZ", tz);
    EXPECT_EQ(BaseInfoHelper().GetWindowsTimeLocal(), text) << tz;
  }
}

TEST(MachineTextsTest, Editions) {
  using Record = platform::machine::WindowsVersionRecord;
  // platformId is fixed at 2. Going by the expected texts, type 1 gives workstation names, types 2
  // and 3 give server names, and architectures 9 and 6 add x64 and Itanium.
  auto make = [](unsigned major, unsigned minor, int type, unsigned suite, unsigned arch,
                 bool r2 = false) {
    Record record;
    record.majorVersion = major;
    record.minorVersion = minor;
    record.platformId = 2;
    record.productType = static_cast<std::uint8_t>(type);
    record.suiteMask = static_cast<std::uint16_t>(suite);
    record.processorArchitecture = static_cast<std::uint16_t>(arch);
    record.serverR2 = r2;
    return record;
  };
  const std::pair<Record, const wchar_t*> cases[] = {
      {make(6, 3, 1, 0, 9), L"Win 8.1"},
      {make(6, 3, 3, 0, 9), L"Windows Server 2012 R2"},
      {make(6, 2, 1, 0, 0), L"Win 8 "},
      {make(6, 1, 1, 0, 0), L"Win 7 "},
      {make(6, 1, 2, 0, 9), L"Windows Server 2008 R2 "},
      {make(6, 0, 1, 0, 0), L"Vista "},
      {make(6, 4, 1, 0, 0), L""},
      {make(10, 0, 1, 0, 9), L""},
      {make(5, 2, 3, 0, 0, true), L"Windows Server 2003 R2, Standard Edition"},
      {make(5, 2, 3, 0x2000, 0), L"Windows Storage Server 2003Standard Edition"},
      {make(5, 2, 1, 0, 9), L"Windows XP Professional x64 Edition"},
      {make(5, 2, 3, 0x0080, 6), L"Windows Server 2003, Datacenter Edition for Itanium-based Systems"},
      {make(5, 2, 3, 0, 6), L"Windows Server 2003, "},
      {make(5, 2, 3, 0x0002, 9), L"Windows Server 2003, Enterprise x64 Edition"},
      {make(5, 2, 3, 0, 9), L"Windows Server 2003, Standard x64 Edition"},
      {make(5, 2, 3, 0x4000, 0), L"Windows Server 2003, Compute Cluster Edition"},
      {make(5, 2, 3, 0x0400, 0), L"Windows Server 2003, Web Edition"},
      {make(5, 1, 1, 0x0200, 0), L"Windows XP Home Edition"},
      {make(5, 1, 1, 0, 0), L"Windows XP Professional"},
      {make(5, 0, 1, 0, 0), L"Windows 2000 Professional"},
      {make(5, 0, 3, 0x0080, 0), L"Windows 2000 Datacenter Server"},
      {make(5, 0, 3, 0x0002, 0), L"Windows 2000 Advanced Server"},
      {make(5, 0, 3, 0, 0), L"Windows 2000 Server"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(BaseInfoHelper::EditionNameOf(record), text)
        << record.majorVersion << "." << record.minorVersion;
  }
  Record notNt = make(6, 1, 1, 0, 0);
  // Any platform id other than 2 gives empty text, whatever the version.
  notNt.platformId = 1;
  EXPECT_EQ(BaseInfoHelper::EditionNameOf(notNt), L"");
}

class MachineStoreTest : public ::testing::Test {
 protected:
  // Resets the screen-geometry hook that a test may have installed.
  void TearDown() override { platform::ui::SetScreenGeometryForTesting(nullptr); }
  const testsupport::SettingsFolders folders_;
  // Both members live for the whole test, so each test gets fresh settings folders with the
  // simulated platform selected.
  const testsupport::ScopedEnvironment simulated_{"TAVIX_PLATFORM", "sim"};
};

TEST_F(MachineStoreTest, ProcessorSystemNameScreenAndVersion) {
  namespace reg = platform::registry;
  BaseInfoHelper helper;
  // Both values are empty before the store has them.
  EXPECT_EQ(helper.GetPCCPU(), "");
  EXPECT_EQ(helper.GetWindowsVersion(), "");  // no store value, no version record
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine,
                             "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                             "ProcessorNameString", "  Intel(R) Core(TM) i7"));
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine,
                             "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
                             "Windows 10 专业版"));
  // Values are returned exactly as stored: leading spaces and non-ASCII text are kept.
  EXPECT_EQ(helper.GetPCCPU(), "  Intel(R) Core(TM) i7");
  EXPECT_EQ(helper.GetWindowsVersion(), "Windows 10 专业版");

  platform::ui::SetScreenGeometryForTesting([] { return QRect(0, 0, 3840, 2160); });
  EXPECT_EQ(helper.GetWindowsNowResolution(), "3840*2160");

  platform::installer::SetSimulatedProductVersion(platform::fs::ProgramFilePath(), "1.2.3.4");
  EXPECT_EQ(helper.GetAPPVersion(), "1.2.3.4");
  platform::installer::ClearSimulatedProductVersions();
  EXPECT_EQ(helper.GetAPPVersion(), "1.2.3.4");  // read once, then kept
}

TEST_F(MachineStoreTest, AHugeProcessorNameIsCutInTheLogAndRotatesNothing) {
  testsupport::TemporaryLog log("machine_information_test", 1024);
  const std::string file = platform::log::CurrentLogFile();
  ASSERT_TRUE(platform::registry::SetString(platform::registry::Root::LocalMachine,
                                            "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                            "ProcessorNameString", std::string(2 << 20, 'P')));
  BaseInfoHelper helper;
  const std::string cpu = helper.GetPCCPU();
  ASSERT_GE(cpu.size(), 4096u);
  EXPECT_EQ(platform::log::CurrentLogFile(), file);
  const std::string text = log.Text();
  // The logged line is cut to 4096 characters, "Get CPU:" plus 4088 'P's, then "...(N bytes)"
  // where N is the full line length: 2,097,152 + 8 = 2,097,160.
  const std::string line = "Get CPU:" + std::string(4096 - 8, 'P') + "...(" +
                           std::to_string(cpu.size() + 8) + " bytes)\n";
  EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 300);
  // The log stays small and CurrentLogFile is unchanged, so no rotation took place.
  EXPECT_LT(text.size(), 8192u);
}

}  // namespace
