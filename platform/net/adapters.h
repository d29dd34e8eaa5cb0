// The machine's network adapters, as the IP Helper's adapter list gives them:
// one record per adapter, loopback not listed, in interface-index order.
//
// Linux back end: getifaddrs (IPv4 addresses and masks, IPv6 addresses,
// hardware address),
// /sys/class/net/<name> (operational state, link type, wireless, device) and
// /proc/net/route (default gateway). The interface name stands for both the
// adapter name and the connection GUID.
//
// Simulation: a table that tests fill. Once filled it answers instead of the
// back end; with TAVIX_PLATFORM=sim and no table the machine has no adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavix_platform_net_export.h"

namespace platform::net {

// Interface types of the IP Helper.
constexpr int kTypeOther = 1;
constexpr int kTypeEthernet = 6;
constexpr int kTypePpp = 23;
constexpr int kTypeLoopback = 24;
constexpr int kTypeSlip = 28;
constexpr int kTypeWireless = 71;

// Operational states of an interface row.
constexpr int kOperNonOperational = 0;
constexpr int kOperUnreachable = 1;
constexpr int kOperDisconnected = 2;
constexpr int kOperConnecting = 3;
constexpr int kOperConnected = 4;
constexpr int kOperOperational = 5;

struct Ipv4Address {
  std::string ip;    // dotted decimal
  std::string mask;  // dotted decimal
};

struct Adapter {
  std::string name;         // adapter name; also the connection's identity
  std::string description;  // the driver's name, else the adapter name
  std::uint32_t index = 0;  // interface index
  int type = kTypeOther;    // kType*
  int operStatus = kOperDisconnected;  // kOper*
  bool physical = false;    // backed by a hardware device, not a virtual one
  std::vector<std::uint8_t> address;  // hardware address, as many bytes as the link has
  std::vector<Ipv4Address> ipv4;      // in the order the system lists them
  // Compressed text ("2001:db8::5", "fe80::1"), without a zone; in the order
  // the system lists them.
  std::vector<std::string> ipv6;
  std::string gateway;      // first IPv4 default gateway, empty when none
};

// The adapters of the machine (or of the simulation).
TAVIX_PLATFORM_NET_EXPORT std::vector<Adapter> ListAdapters();

// "00-1A-2B-3C-4D-5E" for separator "-": two upper-case hex digits per byte.
TAVIX_PLATFORM_NET_EXPORT std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes,
                                                            const std::string& separator);

// Fills the simulated table; it answers from now on instead of the back end.
TAVIX_PLATFORM_NET_EXPORT void SetSimulatedAdapters(std::vector<Adapter> adapters);
// Empties the table: the back end that TAVIX_PLATFORM picks answers again.
TAVIX_PLATFORM_NET_EXPORT void ClearSimulatedAdapters();

namespace linux_backend {

// The Linux mappings, shared with the tests that compare them to the system.
// operstate "up", or "unknown" on a running link -> operational; "dormant" ->
// connecting; anything else -> disconnected.
TAVIX_PLATFORM_NET_EXPORT int OperStatusFromSysfs(const std::string& operstate, bool running);
// ARPHRD type of /sys/class/net/<name>/type -> IP Helper type.
TAVIX_PLATFORM_NET_EXPORT int TypeFromSysfs(int arphrdType, bool wireless);
// The gateway of the first default route of `name` in the text of
// /proc/net/route, dotted decimal; empty when there is none.
TAVIX_PLATFORM_NET_EXPORT std::string DefaultGatewayFromRouteTable(const std::string& routeTable,
                                                                   const std::string& name);

}  // namespace linux_backend

}  // namespace platform::net
