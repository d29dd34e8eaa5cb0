/*
 * Prepares the crash-report library's registration: SetUpCrashReport makes the dump folder, fills
 * the info record and hands it with OnDump to faultbox::InitSDK. The program path, stem, dump base
 * folder and version are computed once into function-local statics. The machine id is an MD5 of
 * the first physical Ethernet adapter's MAC text followed by the application key, and each adapter
 * lookup lists the adapters again.
 */
#include "app/CrashReport.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <optional>
#include <system_error>

#include "settings/TextConversion.h"
#include "platform/fs/paths.h"
#include "platform/installer/product_version.h"
#include "platform/log/logging.h"
#include "platform/net/adapters.h"

namespace {

// The build checks the key (40 lower-case hex digits); a longer one would not
// fit the record's field.
constexpr char kAppKey[] = TAVIX_CRASH_REPORT_APP_KEY;
// sizeof counts the terminator: 40 digits plus one make 41.
static_assert(sizeof(kAppKey) == 41, "the application key is 40 hexadecimal digits");

constexpr std::size_t kPathCapacity = 260;  // a Windows path buffer, terminator included
constexpr wchar_t kCrashText[] = L"TavixRecorder crashed";
constexpr char kNoMac[] = "00:00:00:00:00:00";
constexpr wchar_t kUnknownVersion[] = L"1.0.0.0";

// Returns the first adapter whose name matches exactly; empty when none does.
std::optional<platform::net::Adapter> FindAdapter(const std::string& adapterName) {
  for (auto& adapter : platform::net::ListAdapters()) {
    if (adapter.name == adapterName) return adapter;
  }
  return std::nullopt;
}

}  // namespace

// Runs inside the crash handler, maybe on a thread stopped in the middle of an
// allocation or of a record of its own: the record must take no lock and
// allocate nothing.
const wchar_t* OnDump() {
  TLOG_IN_SIGNAL_HANDLER(3, "TavixRecorder crashed");
  return kCrashText;
}

std::string GetProgramPathA() {
  // Computed on the first call; later calls return a copy of the cached string.
  static const std::string path = platform::fs::ProgramFilePath();
  return path;
}

std::wstring GetProgramStem() {
  static const std::wstring stem = [] {
    std::string name = platform::fs::FileName(GetProgramPathA());
    const auto dot = name.rfind('.');
    // rfind keeps inner dots, so "a.b.exe" gives "a.b"; dot > 0 keeps a name such as ".rc" whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return AnsiToWide(name);
  }();
  return stem;
}

std::wstring GetCrashDumpBaseFolder() {
  static const std::wstring base = []() -> std::wstring {
    const std::string appData = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData);
    // Unknown or too long for the buffer: no folder, so nothing is created at the root.
    if (appData.empty() || appData.size() >= kPathCapacity) return {};
    std::string folder;
    if (!platform::fs::JoinPath(appData, WideToAnsi(GetProgramStem()), &folder)) return {};
    // Creates just one level under %APPDATA%.
    if (!platform::fs::Exists(folder)) platform::fs::CreateDirectory(folder);
    return AnsiToWide(folder);
  }();
  return base;
}

// Widened on each call from the build-time constant.
std::wstring GetAppKeyW() { return AnsiToWide(kAppKey); }

std::wstring ProductVersionTextOf(const std::string& path) {
  const std::string version = platform::installer::ProductVersion(path);
  return version.empty() ? kUnknownVersion : AnsiToWide(version);
}

std::wstring GetProductVersionText() {
  static const std::wstring version = ProductVersionTextOf(GetProgramPathA());
  return version;
}

std::vector<std::wstring> EnumNetworkConnectionGuids() {
  std::vector<std::wstring> names;
  for (const auto& adapter : platform::net::ListAdapters()) names.push_back(AnsiToWide(adapter.name));
  return names;
}

std::set<std::string> GetConnectionNames() {
  std::set<std::string> names;
  // The set sorts the names byte-wise and merges duplicates, which fixes the order
  // GetMachineMacText scans.
  for (const auto& guid : EnumNetworkConnectionGuids()) names.insert(WideToAnsi(guid));
  return names;
}

bool IsEthernetAdapter(const std::string& adapterName) {
  const auto adapter = FindAdapter(adapterName);
  return adapter && adapter->type == platform::net::kTypeEthernet;
}

bool IsPhysicalAdapter(const std::string& adapterName) {
  const auto adapter = FindAdapter(adapterName);
  return adapter && adapter->physical;
}

std::string FormatAdapterMac(const std::string& adapterName, const std::string& separator) {
  const auto adapter = FindAdapter(adapterName);
  return adapter ? platform::net::FormatHardwareAddress(adapter->address, separator) : std::string();
}

std::string GetMachineMacText() {
  for (const auto& name : GetConnectionNames()) {
    // The first name in that order whose adapter is both Ethernet and physical wins; its bytes are
    // joined with ':'.
    if (IsEthernetAdapter(name) && IsPhysicalAdapter(name)) return FormatAdapterMac(name, ":");
  }
  return kNoMac;
}

std::wstring GetMachineId() {
  // The key follows the MAC text directly, with no separator between them.
  const QByteArray input = QByteArray::fromStdString(GetMachineMacText() + WideToUtf8(GetAppKeyW()));
  const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex();
  // toHex gives 32 lower-case digits for the 16-byte digest.
  return Utf8ToWide(digest.toStdString());
}

void FillCrashReportInfo(faultbox::CrashReportInfo& info) {
  // Each field takes at most 63 characters and its terminator, never more.
  platform::crash::CopyToField(info.appKey, 64, GetAppKeyW().c_str());
  platform::crash::CopyToField(info.fileVersion, 64, GetProductVersionText().c_str());
  platform::crash::CopyToField(info.machineId, 64, GetMachineId().c_str());
}

void SetUpCrashReport() {
  const std::wstring base = GetCrashDumpBaseFolder();
  // Without a base folder the SDK is never initialised, so crashes go unrecorded.
  if (base.empty()) return;
  const std::wstring dumpFolder = base + L"\\Faultbox\\";
  const std::string narrow = WideToAnsi(dumpFolder);
  // A failed creation is ignored; InitSDK still gets the folder.
  if (!platform::fs::IsDirectory(narrow)) {
    std::error_code ignored;
    platform::fs::CreateDirectories(narrow, &ignored);
  }
  // Value-initialised, so any field FillCrashReportInfo leaves alone stays zero.
  faultbox::CrashReportInfo info{};
  FillCrashReportInfo(info);
  faultbox::InitSDK(dumpFolder.c_str(), info, OnDump);
}
