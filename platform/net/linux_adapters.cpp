/*
 * Builds the Linux adapter list. ListSystemAdapters walks getifaddrs once, merging every entry of
 * one interface name into a Collected record and remembering the order in which names first
 * appeared. It then completes each non-loopback record from /sys/class/net and a single read of
 * /proc/net/route, and finally sorts stably by interface index. The mapping functions work only on
 * the text and numbers they are given, so they can be checked against fixed input. The file
 * helpers return empty text for a missing file, which callers treat as an absent value.
 */
#include "platform/net/linux_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace platform::net::linux_backend {
namespace {

const std::string kSysClassNet = "/sys/class/net/";

std::string ReadFirstLine(const std::string& path) {
  // A missing or unreadable file yields an empty line, not an error.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string DottedDecimal(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

std::string Ipv6Text(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET6) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  // inet_ntop prints the compressed form. The scope id lives in sin6_scope_id and is not printed,
  // so no zone suffix appears.
  if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

// The driver's name, as a stand-in for the adapter's description.
std::string DriverName(const std::string& name) {
  char target[4096] = {};
  const std::string link = kSysClassNet + name + "/device/driver";
  // readlink does not terminate the text, so the length marks its end. A missing driver link, as
  // on a virtual interface, gives back the interface name.
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return name;
  const std::string path(target, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// State for one interface while walking getifaddrs: flags is the union over all of its entries,
// and loopback is set if any entry carries IFF_LOOPBACK.
struct Collected {
  Adapter adapter;
  unsigned flags = 0;
  bool loopback = false;
};

}  // namespace

int OperStatusFromSysfs(const std::string& operstate, bool running) {
  // "unknown" alone is not enough; the IFF_RUNNING flag decides it. Any other text, empty
  // included, ends as disconnected.
  if (operstate == "up" || (operstate == "unknown" && running)) return kOperOperational;
  if (operstate == "dormant") return kOperConnecting;
  return kOperDisconnected;
}

int TypeFromSysfs(int arphrdType, bool wireless) {
  switch (arphrdType) {
    // Wi-Fi links report Ethernet framing, so the wireless test from sysfs is what tells them
    // apart.
    case ARPHRD_ETHER: return wireless ? kTypeWireless : kTypeEthernet;
    case ARPHRD_PPP: return kTypePpp;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6: return kTypeSlip;
    case ARPHRD_LOOPBACK: return kTypeLoopback;
    default: return kTypeOther;
  }
}

std::string DefaultGatewayFromRouteTable(const std::string& routeTable, const std::string& name) {
  std::istringstream lines(routeTable);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags;
    if (!(fields >> iface >> destination >> gateway >> flags)) continue;
    // Only the default route of this interface counts, and the first one that passes every check
    // wins.
    if (iface != name || destination != "00000000") continue;
    char* end = nullptr;
    // Trailing characters in either hex field reject the line instead of half-parsing it.
    const unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
    if (*end != '\0' || (flagBits & 0x1) == 0 || (flagBits & 0x2) == 0) continue;  // up, via gateway
    const unsigned long value = std::strtoul(gateway.c_str(), &end, 16);
    if (*end != '\0' || gateway.size() != 8) continue;
    // The kernel prints the address as a number in host byte order.
    const std::uint32_t stored = static_cast<std::uint32_t>(value);
    in_addr address {};
    std::memcpy(&address.s_addr, &stored, sizeof(stored));
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) continue;
    return text;
  }
  return {};
}

std::vector<Adapter> ListSystemAdapters() {
  ifaddrs* list = nullptr;
  // A failing getifaddrs gives an empty list, not an error.
  if (::getifaddrs(&list) != 0) return {};
  std::map<std::string, Collected> byName;
  std::vector<std::string> order;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string name = entry->ifa_name;
    // try_emplace adds each name once, so order holds every interface once, in the order
    // getifaddrs first lists it.
    auto [it, added] = byName.try_emplace(name);
    if (added) order.push_back(name);
    Collected& collected = it->second;
    collected.adapter.name = name;
    collected.flags |= entry->ifa_flags;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) collected.loopback = true;
    // Entries without an address still add the name and flags, so an interface with no address at
    // all is still listed.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // The hardware length is clamped to the size of sll_addr, so a larger sll_halen cannot read
      // past it. A zero length leaves an empty address.
      const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof(link->sll_addr));
      collected.adapter.address.assign(link->sll_addr, link->sll_addr + length);
      collected.adapter.index = static_cast<std::uint32_t>(link->sll_ifindex);
    } else if (entry->ifa_addr->sa_family == AF_INET) {
      collected.adapter.ipv4.push_back({DottedDecimal(entry->ifa_addr),
                                        DottedDecimal(entry->ifa_netmask)});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const std::string text = Ipv6Text(entry->ifa_addr);
      if (!text.empty()) collected.adapter.ipv6.push_back(text);
    }
  }
  ::freeifaddrs(list);

  // Read once here and parsed again for each adapter.
  const std::string routeTable = ReadWholeFile("/proc/net/route");
  std::vector<Adapter> adapters;
  for (const std::string& name : order) {
    Collected& collected = byName[name];
    const std::string folder = kSysClassNet + name;
    // A missing type file gives 0, which TypeFromSysfs maps to kTypeOther; it does not by itself
    // exclude the interface.
    const int arphrd = std::atoi(ReadFirstLine(folder + "/type").c_str());
    // Loopback is dropped on either sign: the flag on any entry, or the loopback link type.
    if (collected.loopback || arphrd == ARPHRD_LOOPBACK) continue;
    Adapter adapter = std::move(collected.adapter);
    // Without an AF_PACKET entry the index was never set. if_nametoindex fills it, or leaves 0
    // when the name is gone.
    if (adapter.index == 0) adapter.index = ::if_nametoindex(name.c_str());
    const bool wireless = Exists(folder + "/wireless") || Exists(folder + "/phy80211");
    adapter.type = TypeFromSysfs(arphrd, wireless);
    adapter.operStatus = OperStatusFromSysfs(ReadFirstLine(folder + "/operstate"),
                                             (collected.flags & IFF_RUNNING) != 0);
    // A device link under the interface folder is what marks the adapter physical.
    adapter.physical = Exists(folder + "/device");
    adapter.description = DriverName(name);
    adapter.gateway = DefaultGatewayFromRouteTable(routeTable, name);
    adapters.push_back(std::move(adapter));
  }
  // A stable sort keeps the getifaddrs order among equal indexes, such as two adapters left at 0.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  return adapters;
}

}  // namespace platform::net::linux_backend
