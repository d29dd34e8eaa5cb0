/*
 * Gathers the machine description used by analytics: program path and version, active network
 * adapters, the local address used to reach a probe host, the hardware address of the adapter
 * holding it, CPU name, UI language, screen size, time zone and Windows name. Program path and
 * version are cached in file-scope globals under one mutex, shared by every instance, while the id
 * from GetTid is cached per object. GetCurrentWorkMac chains the others: libcurl gives the local
 * address of a short HTTP(S) connection, the adapters are listed, and the first adapter holding
 * that address supplies the hardware address.
 */
#include "analytics/BaseInfoHelper.h"

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <mutex>

#include "settings/Tools.h"
#include "platform/fs/paths.h"
#include "platform/installer/product_version.h"
#include "platform/log/logging.h"
#include "platform/net/adapters.h"
#include "platform/ui/screen.h"

namespace {

// Returned as the id when no adapter matched the working address or the matching one has no
// hardware address.
constexpr char kNoMac[] = "000000000000";
// Used for both the whole transfer and the connect phase, so one probe lasts at most about five
// seconds.
constexpr long kProbeTimeoutSeconds = 5;
// The probe only needs the connection; its answer is read and thrown away.
constexpr std::size_t kMaxProbeBody = 64 * 1024;

// Guards both cached strings below, which every instance shares.
std::mutex g_moduleMutex;
std::wstring g_modulePath;
std::wstring g_moduleVersion;

// libcurl write callback: returning fewer bytes than given aborts the transfer with
// CURLE_WRITE_ERROR. Example: with 65,000 bytes kept and a 1,000-byte chunk, 536 bytes fill the
// body to 65,536 and 0 is returned; a null buffer or target also returns 0.
std::size_t WriteToString(char* buffer, std::size_t size, std::size_t count, void* data) {
  if (buffer == nullptr || data == nullptr) return 0;
  auto* text = static_cast<std::string*>(data);
  const std::size_t bytes = size * count;
  if (text->size() + bytes > kMaxProbeBody) {
    text->append(buffer, kMaxProbeBody - text->size());
    return 0;  // enough: ends the transfer, the connection is what counts
  }
  text->append(buffer, bytes);
  return bytes;
}

// libcurl asks about once a second, also while it connects or waits.
int StopWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer, so setting the flag ends a probe that is
  // already running.
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// Maps interface type numbers to log labels; any other number gives nullptr and the type line is
// skipped.
const char* AdapterTypeText(int type) {
  switch (type) {
    case 1: return "OTHER";
    case 6: return "WIRED_NET";
    case 9: return "TOKENRING";
    case 15: return "FDDI";
    case 23: return "PPP";
    case 24: return "LOOPBACK";
    case 28: return "SLIP";
    case 71: return "WIRELESS_NET";
    default: return nullptr;
  }
}

}  // namespace

BaseInfoHelper::BaseInfoHelper(std::string probeHost) : _probeHost(std::move(probeHost)) {}

std::wstring BaseInfoHelper::GetModulePath() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  // Filled on first use under the lock; an empty answer is asked for again on the next call.
  if (g_modulePath.empty()) g_modulePath = AnsiToWide(platform::fs::ProgramFilePath());
  return g_modulePath;
}

std::wstring BaseInfoHelper::GetModuleVersion() {
  // Fetched before locking, because GetModulePath takes the same non-recursive mutex.
  const std::wstring path = GetModulePath();
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  // An unreadable version is tried again at the next call.
  if (g_moduleVersion.empty()) {
    g_moduleVersion = AnsiToWide(platform::installer::ProductVersion(WideToAnsi(path)));
  }
  return g_moduleVersion;
}

std::string BaseInfoHelper::GetAPPVersion() {
  const std::string version = WideToUtf8(GetModuleVersion());
  TLOG(1) << "AppVersion:" << version;
  return version;
}

// Appends to adapters without clearing it and keeps only adapters whose status is connected or
// operational; count numbers only those kept.
void BaseInfoHelper::GetAllNetAdapterInfo(std::vector<NetAdapterInfo>& adapters) {
  int count = 0;
  for (const platform::net::Adapter& adapter : platform::net::ListAdapters()) {
    if (adapter.operStatus != platform::net::kOperConnected &&
        adapter.operStatus != platform::net::kOperOperational) {
      continue;
    }
    ++count;
    TLOG(1) << "NetAdapterNum: " << count;
    TLOG(1) << "NetAdapterName: " << adapter.name;
    TLOG(1) << "NetAdapterDesc: " << adapter.description;
    NetAdapterInfo info;
    info.name = adapter.name;
    info.desc = adapter.description;
    if (const char* typeText = AdapterTypeText(adapter.type)) {
      TLOG(1) << "NetAdapterType: " << typeText;
    }
    // Reported type: 0 for Ethernet, 1 for wireless, 4 for anything else.
    info.type = adapter.type == platform::net::kTypeEthernet   ? 0
                : adapter.type == platform::net::kTypeWireless ? 1
                                                               : 4;
    info.mac = platform::net::FormatHardwareAddress(adapter.address, "-");
    TLOG(1) << "Mac: " << info.mac;
    // As the IP Helper lists them: an adapter without an address, or without
    // a gateway, shows 0.0.0.0.
    const std::string gateway = adapter.gateway.empty() ? "0.0.0.0" : adapter.gateway;
    // Copied so a placeholder entry can be added without touching the listed adapter.
    std::vector<platform::net::Ipv4Address> addresses = adapter.ipv4;
    if (addresses.empty()) addresses.push_back({"0.0.0.0", "0.0.0.0"});
    TLOG(1) << "IpInfos: ";
    int number = 0;
    for (const auto& address : addresses) {
      TLOG(1) << "IpNum: " << ++number;
      TLOG(1) << "IP: " << address.ip;
      TLOG(1) << "Mask: " << address.mask;
      TLOG(1) << "Gateway: " << gateway;
      // Every IPv4 entry of one adapter carries the same gateway.
      info.ipInfos.push_back({address.ip, address.mask, gateway});
    }
    for (const std::string& address : adapter.ipv6) TLOG(1) << "IPv6: " << address;
    info.ipv6 = adapter.ipv6;
    adapters.push_back(std::move(info));
    TLOG(1) << std::string(68, '-');
  }
}

std::string BaseInfoHelper::GetCurrentWorkIpAddress(const std::string& url) {
  // A non-empty url overrides the configured probe host; every failure below yields an empty
  // string.
  const std::string address = url.empty() ? _probeHost : url;
  if (address.empty()) {
    // Nothing leaves the machine unless a probe host is configured.
    TLOG(2) << "no probe host set; the working address stays unknown";
    return {};
  }
  // A cancelled helper opens no new connection; a probe already running is stopped through
  // StopWhenCancelled.
  if (_probesCancelled) return {};
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    TLOG(3) << "failed to create CURL connection";
    return {};
  }
  std::string body;
  std::string localIp;
  // Logs a non-OK code with its step and tells the caller to stop; CURLE_OK passes silently.
  auto failed = [&](CURLcode code, const char* step) {
    if (code == CURLE_OK) return false;
    TLOG(3) << step << curl_easy_strerror(code);
    return true;
  };
  do {
    if (failed(curl_easy_setopt(curl, CURLOPT_URL, address.c_str()), "failed to set url: ")) break;
    // A bare host name is an http URL; nothing but the web is probed.
    curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters when it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &_probesCancelled);
    // Progress must be on for libcurl to call the transfer-info callback at all; without it
    // cancellation would not reach a running probe.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (failed(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToString),
               "failed to set writer: ")) {
      break;
    }
    if (failed(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), "failed to set write data ")) break;
    if (failed(curl_easy_setopt(curl, CURLOPT_TIMEOUT, kProbeTimeoutSeconds),
               "failed to set read timeout: ")) {
      break;
    }
    if (failed(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kProbeTimeoutSeconds),
               "failed to set connect timeout: ")) {
      break;
    }
    const CURLcode performed = curl_easy_perform(curl);
    // An abort caused by WriteToString's own cap shows as CURLE_WRITE_ERROR with a full body, and
    // is not treated as a failure.
    const bool cappedBody = performed == CURLE_WRITE_ERROR && body.size() >= kMaxProbeBody;
    const bool performFailed = !cappedBody && failed(performed, "curl_easy_perform  ");
    // A connection that was made tells its local address even when the
    // answer never came: that address is all the probe is for.
    char* ip = nullptr;
    const CURLcode asked = curl_easy_getinfo(curl, CURLINFO_LOCAL_IP, &ip);
    // A failed getinfo is logged only when perform succeeded, so a failed perform is not logged
    // twice; either way the next check ends the run.
    if (!performFailed && failed(asked, "curl_easy_getinfo  ")) break;
    // A missing or empty address ends the probe with localIp left empty.
    if (asked != CURLE_OK || ip == nullptr || ip[0] == '\0') break;
    localIp = ip;
    TLOG(1) << "local ip:" << localIp;
  } while (false);
  // Reached from every break as well, since the do-while(false) only serves as a jump target, so
  // the handle is freed on each path after init.
  curl_easy_cleanup(curl);
  return localIp;
}

std::string BaseInfoHelper::GetCurrentWorkMac() {
  std::string ip = GetCurrentWorkIpAddress(std::string());
  // A link-local IPv6 address comes with its zone ("fe80::1%eth0").
  ip = ip.substr(0, ip.find('%'));
  std::vector<NetAdapterInfo> adapters;
  GetAllNetAdapterInfo(adapters);
  // Matches exact text against both the IPv4 entries and the IPv6 list.
  auto holds = [&ip](const NetAdapterInfo& adapter) {
    for (const IpInfo& info : adapter.ipInfos) {
      if (info.ip == ip) return true;
    }
    for (const std::string& address : adapter.ipv6) {
      if (address == ip) return true;
    }
    return false;
  };
  // With no working address the adapters are still listed and logged but none is matched;
  // otherwise the first adapter holding the address wins.
  if (!ip.empty()) {
    for (const NetAdapterInfo& adapter : adapters) {
      if (!holds(adapter)) continue;
      TLOG(1) << "查询到当前正在上网的网卡的MAC:" << adapter.mac;
      TLOG(1) << "网卡名称:" << adapter.name;
      TLOG(1) << "网卡描述:" << adapter.desc;
      TLOG(1) << "网卡类型:" << adapter.type;
      // Tunnels and point-to-point links (tun, WireGuard, PPP) have no
      // hardware address to name the machine by.
      if (adapter.mac.empty()) {
        TLOG(2) << "The working adapter has no hardware address, the id is " << kNoMac;
        return kNoMac;
      }
      return adapter.mac;
    }
  }
  TLOG(2) << "没有查询到任何IP，MAC，返回000000000000";
  return kNoMac;
}

// Computed on the first call per object and kept, including the kNoMac fallback, so a failed probe
// is not retried by this object.
std::string BaseInfoHelper::GetTid() {
  if (!_tidKnown) {
    _tid = GetCurrentWorkMac();
    _tidKnown = true;
  }
  return _tid;
}

// Reads the first processor's name; ReadRegString leaves name untouched on failure, so a missing
// value gives an empty string.
std::wstring BaseInfoHelper::ReadCpuName() {
  std::wstring name;
  ReadRegString(RegRoot::LocalMachine, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                L"ProcessorNameString", &name);
  return name;
}

std::string BaseInfoHelper::GetPCCPU() {
  const std::string cpu = WideToUtf8(ReadCpuName());
  TLOG(1) << "Get CPU:" << cpu;
  return cpu;
}

// Known ids map to fixed labels; any other id comes back as decimal text, e.g. 0x0411 gives
// "1041".
std::string BaseInfoHelper::LanguageText(unsigned languageId) {
  static const std::map<unsigned, const char*> kTexts = {
      {0x0804, "Chinese - China zh-cn"},          {0x0C04, "Chinese - Hong Kong SAR zh-hk"},
      {0x1404, "Chinese - Macau SAR zh-mo"},      {0x1004, "Chinese - Singapore"},
      {0x0404, "Chinese - Taiwan zh-tw"},         {0x0409, "English - United States en-us"},
      {0x0809, "English - Great Britain en-gb"},  {0x0C09, "English - Australia en-au"},
      {0x1009, "English - Canada en-ca"},         {0x4009, "English - India en-in"},
  };
  const auto found = kTexts.find(languageId);
  return found != kTexts.end() ? found->second : std::to_string(languageId);
}

std::string BaseInfoHelper::GetPCLanguage() {
  const unsigned id = platform::machine::UserDefaultLanguageId();
  TLOG(1) << "GetUserDefaultLangID ID:" << id;
  return LanguageText(id);
}

std::string BaseInfoHelper::GetWindowsNowResolution() {
  const auto screen = platform::ui::DefaultScreenGeometry();
  const std::string text = std::to_string(screen.width()) + "*" + std::to_string(screen.height());
  TLOG(1) << "Windows Resolution:" << text;
  return text;
}

// Turns the local hour at a UTC midnight into an offset, with hours above 12 standing for negative
// offsets. Examples: 8 gives "UTC+8", 19 gives 19 - 24 = -5 and "UTC-5", 0 gives "UTC0", 12 gives
// "UTC+12".
std::string BaseInfoHelper::TimeZoneText(int localHourAtUtcMidnight) {
  int hour = localHourAtUtcMidnight;
  if (hour > 12) hour -= 24;
  return hour >= 1 ? "UTC+" + std::to_string(hour) : "UTC" + std::to_string(hour);
}

std::string BaseInfoHelper::GetWindowsTimeLocal() {
  // Today's rules of the zone: the start of this year, not of 1970 (the zone
  // data is historical, Windows' runtime is not).
  using namespace std::chrono;
  // Current time in whole seconds since the epoch, from which the start of its UTC year is taken.
  const std::int64_t now =
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::string text = TimeZoneText(
      platform::machine::LocalHourAt(platform::machine::StartOfUtcYear(now)));
  TLOG(1) << "Windows Time Local:" << text;
  return text;
}

// Only NT-platform records with version 5.0 to 5.2 or 6.0 to 6.3 get a name; every other record,
// later versions included, gives an empty string.
std::wstring BaseInfoHelper::EditionNameOf(const platform::machine::WindowsVersionRecord& v) {
  constexpr std::uint32_t kWin32Nt = 2;
  constexpr std::uint8_t kWorkstation = 1;
  constexpr std::uint16_t kSuiteEnterprise = 0x0002, kSuiteDatacenter = 0x0080,
                          kSuitePersonal = 0x0200, kSuiteBlade = 0x0400,
                          kSuiteStorageServer = 0x2000, kSuiteComputeServer = 0x4000;
  constexpr std::uint16_t kItanium = 6, kX64 = 9;
  if (v.platformId != kWin32Nt) return {};
  const bool workstation = v.productType == kWorkstation;
  const bool datacenter = (v.suiteMask & kSuiteDatacenter) != 0;
  const bool enterprise = (v.suiteMask & kSuiteEnterprise) != 0;
  if (v.majorVersion == 6) {
    switch (v.minorVersion) {
      // A workstation product type picks the client name, anything else the server name.
      case 3: return workstation ? L"Win 8.1" : L"Windows Server 2012 R2";
      case 2: return workstation ? L"Win 8 " : L"Windows Server 2012 ";
      case 1: return workstation ? L"Win 7 " : L"Windows Server 2008 R2 ";
      case 0: return workstation ? L"Vista " : L"Windows Server 2008 ";
      default: return {};
    }
  }
  if (v.majorVersion != 5) return {};
  if (v.minorVersion == 2) {
    std::wstring name;
    // The checks run in this order, so an R2 record is named R2 even if it carries the
    // storage-server suite; the storage case needs that suite bit alone.
    if (v.serverR2) {
      name = L"Windows Server 2003 R2, ";
    } else if (v.suiteMask == kSuiteStorageServer) {
      name = L"Windows Storage Server 2003";
    } else if (workstation && v.processorArchitecture == kX64) {
      name = L"Windows XP Professional x64 Edition";
    } else {
      name = L"Windows Server 2003, ";
    }
    // Workstation records take the base name with no edition suffix.
    if (workstation) return name;
    if (v.processorArchitecture == kItanium) {
      if (datacenter) return name + L"Datacenter Edition for Itanium-based Systems";
      if (enterprise) return name + L"Enterprise Edition for Itanium-based Systems";
      return name;
    }
    if (v.processorArchitecture == kX64) {
      if (datacenter) return name + L"Datacenter x64 Edition";
      if (enterprise) return name + L"Enterprise x64 Edition";
      return name + L"Standard x64 Edition";
    }
    // Compute cluster is tested before datacenter and enterprise, so it wins when several suite
    // bits are set.
    if ((v.suiteMask & kSuiteComputeServer) != 0) return name + L"Compute Cluster Edition";
    if (datacenter) return name + L"Datacenter Edition";
    if (enterprise) return name + L"Enterprise Edition";
    if ((v.suiteMask & kSuiteBlade) != 0) return name + L"Web Edition";
    return name + L"Standard Edition";
  }
  if (v.minorVersion == 1) {
    return std::wstring(L"Windows XP ") +
           ((v.suiteMask & kSuitePersonal) != 0 ? L"Home Edition" : L"Professional");
  }
  if (v.minorVersion == 0) {
    std::wstring name = L"Windows 2000 ";
    if (workstation) return name + L"Professional";
    if (datacenter) return name + L"Datacenter Server";
    if (enterprise) return name + L"Advanced Server";
    return name + L"Server";
  }
  return {};
}

std::wstring BaseInfoHelper::GetWindowsEditionName() {
  const auto version = platform::machine::QueryWindowsVersion();
  // Empty when the version query fails.
  return version ? EditionNameOf(*version) : std::wstring();
}

std::string BaseInfoHelper::GetWindowsVersion() {
  std::wstring name;
  ReadRegString(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                L"ProductName", &name);
  // The edition table is the fallback only when ProductName is missing or empty, and the result
  // may still be empty.
  if (name.empty()) {
    TLOG(1) << "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion -> ProductName Empty";
    name = GetWindowsEditionName();
  }
  const std::string text = WideToUtf8(name);
  TLOG(1) << "Windows Version:" << text;
  return text;
}
