/*
 * Tests the network adapter listing. First come the pure mapping helpers of the Linux back end
 * (sysfs operstate and link type, the /proc/net/route text, hardware address formatting). Then
 * comes the simulated adapter table, and finally a comparison of the real listing with
 * /sys/class/net and /proc/net/if_inet6. ClearSimulatedAdapters must run before the real listing
 * is checked.
 */
#include "platform/net/adapters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace net = platform::net;
namespace lb = platform::net::linux_backend;

// Returns an empty string when the file cannot be opened or is empty.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(AdapterMappingTest, OperationalStateFromSysfs) {
  struct Case {
    const char* operstate;
    bool running;
    int expected;
  } cases[] = {
      {"up", true, net::kOperOperational},      {"up", false, net::kOperOperational},
      {"unknown", true, net::kOperOperational}, {"unknown", false, net::kOperDisconnected},
      {"dormant", true, net::kOperConnecting},  {"down", true, net::kOperDisconnected},
      {"lowerlayerdown", false, net::kOperDisconnected},
      {"notpresent", false, net::kOperDisconnected}, {"", true, net::kOperDisconnected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lb::OperStatusFromSysfs(c.operstate, c.running), c.expected)
        << c.operstate << " running=" << c.running;
  }
}

TEST(AdapterMappingTest, LinkTypeFromSysfs) {
  struct Case {
    int arphrd;
    bool wireless;
    int expected;
  } cases[] = {
      {1, false, net::kTypeEthernet}, {1, true, net::kTypeWireless}, {512, false, net::kTypePpp},
      {256, false, net::kTypeSlip},   {257, false, net::kTypeSlip},  {772, false, net::kTypeLoopback},
      {776, false, net::kTypeOther},  {65534, false, net::kTypeOther}, {0, false, net::kTypeOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lb::TypeFromSysfs(c.arphrd, c.wireless), c.expected) << c.arphrd;
  }
}

TEST(AdapterMappingTest, DefaultGatewayIsTheFirstDefaultRouteOfTheInterface) {
  // In route flags, bit 0x1 is up and bit 0x2 is via a gateway. Only rows with destination
  // 00000000 and flags 0003 qualify.
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t010010AC\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t01000A0A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  // The first eth0 row is not a default route. Of the two default rows, the first one listed is
  // taken.
  EXPECT_EQ(lb::DefaultGatewayFromRouteTable(table, "eth0"), "192.168.1.1");
  EXPECT_EQ(lb::DefaultGatewayFromRouteTable(table, "wlan0"), "");  // not via a gateway
  EXPECT_EQ(lb::DefaultGatewayFromRouteTable(table, "tun0"), "");   // not up
  EXPECT_EQ(lb::DefaultGatewayFromRouteTable(table, "eth1"), "");
  // An empty table or an unknown interface gives an empty string.
  EXPECT_EQ(lb::DefaultGatewayFromRouteTable("", "eth0"), "");
}

TEST(AdapterMappingTest, HardwareAddressText) {
  // Each byte becomes two uppercase hex digits with the separator only between bytes. One byte has
  // no separator, and no bytes give "".
  EXPECT_EQ(net::FormatHardwareAddress({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "-"),
            "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(net::FormatHardwareAddress({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, ":"),
            "52:54:00:12:34:56");
  EXPECT_EQ(net::FormatHardwareAddress({0xAB}, "-"), "AB");
  EXPECT_EQ(net::FormatHardwareAddress({}, "-"), "");
}

TEST(SimulatedAdaptersTest, TheFilledTableAnswersUntilCleared) {
  net::Adapter wired;
  wired.name = "{6B2C0001-0000-0000-0000-000000000001}";
  wired.type = net::kTypeEthernet;
  wired.operStatus = net::kOperOperational;
  wired.physical = true;
  wired.address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  wired.ipv4 = {{"10.0.0.5", "255.255.255.0"}};
  wired.gateway = "10.0.0.1";
  // The simulated table answers ListAdapters as given.
  net::SetSimulatedAdapters({wired});
  auto listed = net::ListAdapters();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, wired.name);
  EXPECT_EQ(listed[0].address, wired.address);
  EXPECT_EQ(listed[0].ipv4[0].ip, "10.0.0.5");

  // An empty table still answers, with no adapters.
  net::SetSimulatedAdapters({});
  EXPECT_TRUE(net::ListAdapters().empty());

  setenv("TAVIX_PLATFORM", "sim", 1);
  net::ClearSimulatedAdapters();
  // With TAVIX_PLATFORM set to "sim" and the table cleared, the listing stays empty.
  EXPECT_TRUE(net::ListAdapters().empty());
  unsetenv("TAVIX_PLATFORM");
}

// The Linux back end agrees with /sys/class/net on this machine.
// The IPv6 addresses /proc/net/if_inet6 lists for the interface, as text.
std::vector<std::string> Ipv6AddressesOf(const std::string& name) {
  std::vector<std::string> addresses;
  std::ifstream table("/proc/net/if_inet6");
  std::string hex, index, prefix, scope, flags, device;
  // Each row has six whitespace-separated columns. The loop ends at the first row that does not
  // parse.
  while (table >> hex >> index >> prefix >> scope >> flags >> device) {
    // Other interfaces and rows whose address is not 32 hex digits are skipped.
    if (device != name || hex.size() != 32) continue;
    in6_addr address{};
    for (int i = 0; i < 16; ++i) {
      // Each pair of hex digits is one of the address's 16 bytes.
      address.s6_addr[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop gives the standard compressed text, so the listing must use the same form.
    inet_ntop(AF_INET6, &address, text, sizeof(text));
    addresses.push_back(text);
  }
  return addresses;
}

TEST(LinuxAdaptersTest, AgreeWithSysClassNet) {
  // Clearing the simulated table lets the real back end answer.
  net::ClearSimulatedAdapters();
  const auto adapters = net::ListAdapters();
  for (const auto& adapter : adapters) {
    const std::filesystem::path folder = std::filesystem::path("/sys/class/net") / adapter.name;
    SCOPED_TRACE(adapter.name);
    ASSERT_TRUE(std::filesystem::exists(folder));
    // Loopback interfaces, type 772, must be left out of the listing.
    EXPECT_NE(FirstLine(folder / "type"), "772") << "loopback is not listed";
    EXPECT_NE(adapter.type, net::kTypeLoopback);
    EXPECT_EQ(std::to_string(adapter.index), FirstLine(folder / "ifindex"));
    EXPECT_EQ(std::to_string(adapter.address.size()), FirstLine(folder / "addr_len"));
    std::string sysAddress = FirstLine(folder / "address");
    // sysfs writes the address in lowercase, while FormatHardwareAddress writes uppercase.
    std::transform(sysAddress.begin(), sysAddress.end(), sysAddress.begin(), ::toupper);
    EXPECT_EQ(net::FormatHardwareAddress(adapter.address, ":"), sysAddress);
    // An adapter counts as physical exactly when sysfs has a device link for it.
    EXPECT_EQ(adapter.physical, std::filesystem::exists(folder / "device"));
    if (FirstLine(folder / "operstate") == "up") {
      EXPECT_EQ(adapter.operStatus, net::kOperOperational);
    }
    std::vector<std::string> listed = adapter.ipv6;
    std::vector<std::string> system = Ipv6AddressesOf(adapter.name);
    // Both lists are sorted, since only the set of addresses must match.
    std::sort(listed.begin(), listed.end());
    std::sort(system.begin(), system.end());
    EXPECT_EQ(listed, system);
    // Only type-1 interfaces with neither wireless marker must be Ethernet.
    if (FirstLine(folder / "type") == "1" && !std::filesystem::exists(folder / "wireless") &&
        !std::filesystem::exists(folder / "phy80211")) {
      EXPECT_EQ(adapter.type, net::kTypeEthernet);
    }
  }
  // Every non-loopback interface of the system is listed, in index order.
  std::size_t expected = 0;
  // Counts every interface whose type is not 772, so the listing can omit no other interface.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    if (FirstLine(entry.path() / "type") != "772") ++expected;
  }
  EXPECT_EQ(adapters.size(), expected);
  // Adapters must come in ascending interface index.
  EXPECT_TRUE(std::is_sorted(adapters.begin(), adapters.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; }));
}

}  // namespace
