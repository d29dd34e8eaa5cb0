/*
 * Drives the host program's update: it reads the application key and installed version from a
 * configuration file beside the program and from the machine registry, builds one request for the
 * local update service, and keeps a process-wide connection to it. OneStep moves a status through
 * checking the stored package, deleting a stale one, asking the service for a download and
 * checking that download. The installer path the service reports is kept in a text file in the
 * host's AppData folder, so later runs find it. Execute checks and starts a private copy of that
 * installer; m_mutex serializes requests on the shared connection.
 */
#include "LibTavixUpdateManager/TavixUpdateManager.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LibTavixUpdateManager/TavixUpdate.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "ServerClient.pb.h"
#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/installer/product_version.h"
#include "platform/installer/publisher.h"
#include "platform/log/logging.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/code_page.h"

namespace {

namespace stdfs = std::filesystem;

constexpr char kConfigFileName[] = "TavixUpdateConfig.ini";
constexpr char kConfigSection[] = "TavixUpdateConfig";
constexpr char kSubKeyWin64[] = "REG_SUBKEY_WIN64";
constexpr char kSubKeyWin32[] = "REG_SUBKEY_WIN32";
constexpr char kOwnAppKey[] = "OWN_APPKEY";
// The publisher whose signature an installer must carry.
constexpr char kPublisherKey[] = "PUBLISHER";
constexpr char kDefaultPublisher[] = "Kovalo";
constexpr char kPlatform[] = "Windows";
constexpr char kDefaultVersion[] = "0.0.0.0";
constexpr std::size_t kConfigValueCapacity = 5120;
// Matches the 260-byte path buffer TU_RequestUpdateInfo fills; GetUpdatePath keeps at most 259
// characters so the path fits with its terminator.
constexpr std::size_t kUpdatePathCapacity = 260;
// The file names one installer path on its first line.
constexpr std::uint64_t kUpdateInfoMaxBytes = 64 * 1024;

std::string DefaultAppKey() { return std::string(40, '0'); }

// The host program's file name without folder and extension.
const std::string& GetHostStem() {
  // Computed once from the running program's path, e.g. C:\Apps\Host.exe gives Host.
  static const std::string stem = [] {
    const stdfs::path program(platform::fs::ProgramFilePath());
    return program.stem().string();
  }();
  return stem;
}

// %APPDATA%\<host stem>, created on first use (with %APPDATA% itself when a
// fresh account has none yet).
const std::string& GetHostDataFolder() {
  // Built once per process; empty when the stem is empty or the join fails, which makes
  // UpdateInfoFile empty, so saving only logs a failure and removing is skipped.
  static const std::string folder = [] {
    std::string joined;
    const std::string appData = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData);
    if (GetHostStem().empty() || !platform::fs::JoinPath(appData, GetHostStem(), &joined)) return std::string();
    std::error_code error;
    // A failed creation is ignored here; a later write into the folder then fails and
    // SaveUpdatePathInfo logs it.
    if (!platform::fs::IsDirectory(joined)) platform::fs::CreateDirectories(joined, &error);
    return joined;
  }();
  return folder;
}

std::string UpdateInfoFile() {
  std::string file;
  // The first line of this file holds the installer path the service last reported; an empty file
  // means no package.
  if (!platform::fs::JoinPath(GetHostDataFolder(), "TavixUpdateInfo.txt", &file)) return {};
  return file;
}

// An absolute name stays; a relative one is taken beside the host program.
std::string ResolveBesideHost(const std::string& name) {
  if (platform::fs::IsFullyQualified(name)) return name;
  std::string joined;
  platform::fs::JoinPath(platform::fs::ParentPath(platform::fs::ProgramFilePath()), name, &joined);
  return joined;
}

const std::string& ConfigFile() {
  // Resolved once; kConfigFileName is relative, so it is taken beside the host program.
  static const std::string file = ResolveBesideHost(kConfigFileName);
  return file;
}

bool ReadConfigValue(const std::string& key, std::string* value) {
  // A missing file and an empty value both count as absent, so every getter falls back to its
  // default.
  if (ConfigFile().empty() || !platform::fs::Exists(ConfigFile())) return false;
  const std::string read = platform::ini::GetString(ConfigFile(), kConfigSection, key, "", kConfigValueCapacity);
  if (read.empty()) return false;
  *value = read;
  return true;
}

bool ReadMachineRegString(const std::string& subKey, const std::string& valueName, std::string* value) {
  // An empty subkey, as when the configuration names none, skips the registry; only values of
  // string type count.
  if (subKey.empty()) return false;
  const auto found = platform::registry::QueryValue(platform::registry::Root::LocalMachine, subKey, valueName);
  if (!found || found->type != platform::registry::ValueType::String) return false;
  *value = found->text;
  return true;
}

// This is a 64-bit build on a 64-bit system: the application's 64-bit key.
constexpr bool kNativeSystemIs64Bit = sizeof(void*) == 8;

// "X:", "X:\", "\" or "/": the root of a volume.
bool IsVolumeRoot(const std::string& folder) {
  // Empty counts as a root, so an empty parent is refused too. Examples: "C:" and "C:/" are roots;
  // "C:\x" and "x:y" are not.
  if (folder.empty() || folder == "\\" || folder == "/") return true;
  const bool drive = folder.size() >= 2 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':';
  return drive && (folder.size() == 2 || (folder.size() == 3 && (folder[2] == '\\' || folder[2] == '/')));
}

bool IsSymlink(const stdfs::path& path) {
  std::error_code error;
  // symlink_status describes the link itself, not its target; on error the status is not a
  // symlink.
  return stdfs::is_symlink(stdfs::symlink_status(path, error));
}

bool RemoveRegularFile(const stdfs::path& path) {
  std::error_code error;
  // Only a regular file, judged without following links, is removed; links and folders are left.
  if (!stdfs::is_regular_file(stdfs::symlink_status(path, error))) return false;
  return stdfs::remove(path, error);
}

}  // namespace

std::atomic<TavixUpdateManager*> TavixUpdateManager::m_pInstance{nullptr};
boost::mutex TavixUpdateManager::m_createMutex;

TavixUpdateManager::TavixUpdateManager() : m_status(UNKNOWN_STATUS), m_updateInfo(nullptr), m_context(nullptr) {}

TavixUpdateManager::~TavixUpdateManager() = default;

TavixUpdateManager& TavixUpdateManager::Instance() {
  // Double-checked creation: this acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees Init's work.
  TavixUpdateManager* instance = m_pInstance.load(std::memory_order_acquire);
  if (instance) return *instance;
  boost::lock_guard<boost::mutex> lock(m_createMutex);
  instance = m_pInstance.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new TavixUpdateManager();
    // Init runs before the pointer is published, so no caller gets a manager without its request
    // and connection.
    instance->Init();
    m_pInstance.store(instance, std::memory_order_release);
  }
  return *instance;
}

void TavixUpdateManager::Destory() {
  boost::lock_guard<boost::mutex> lock(m_createMutex);
  TavixUpdateManager* instance = m_pInstance.load();
  if (!instance) return;
  instance->Uninit();
  delete instance;
  // The pointer is cleared after deletion; a later Instance call builds and connects a fresh
  // manager.
  m_pInstance.store(nullptr);
}

void TavixUpdateManager::Init() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  // The copies that earlier runs checked or started, once nothing runs them.
  if (const int removed = platform::installer::RemoveFinishedCopies())
    TLOG(1) << "Removed " << removed << " installer copies of earlier runs.";
  // Each failure here is only logged and Init goes on; if TU_UpdateInfoNew returns null, every
  // setter below returns -1 and logs.
  if (TU_Initialize() != 0) TLOG(3) << "TU_Initialize" << "failed.";
  m_updateInfo = static_cast<tavixupdate::server::app::RequestMessage*>(TU_UpdateInfoNew());
  if (TU_UpdateInfoSetAppKey(m_updateInfo, GetAppKey().c_str()) != 0) TLOG(3) << "TU_UpdateInfoSetAppKey" << "failed.";
  if (TU_UpdateInfoSetVersion(m_updateInfo, GetVersion().c_str()) != 0)
    TLOG(3) << "TU_UpdateInfoSetVersion" << "failed.";
  if (TU_UpdateInfoSetUpdateType(m_updateInfo, 1) != 0) TLOG(3) << "TU_UpdateInfoSetUpdateType" << "failed.";
  if (TU_UpdateInfoSetPlatform(m_updateInfo, kPlatform) != 0) TLOG(3) << "TU_UpdateInfoSetPlatform" << "failed.";
  // The service runs on this machine: it gets the folder in this system's form.
  const std::string installFolder = platform::fs::ToNativePath(GetHostDataFolder()).value_or(GetHostDataFolder());
  if (TU_UpdateInfoSetInstallDirectory(m_updateInfo, installFolder.c_str()) != 0)
    TLOG(3) << "TU_UpdateInfoSetInstallDirectory" << "failed.";
  // A null context is kept: requests then return 0 and ExecuteByTavixUpdateService returns false.
  m_context = static_cast<UpdateClient*>(TU_ContextNew(GetAppKey().c_str()));
  if (!m_context) TLOG(3) << "TU_ContextNew" << "failed.";
}

void TavixUpdateManager::Uninit() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  if (TU_UpdateInfoDestory(m_updateInfo) != 0) TLOG(3) << "TU_UpdateInfoDestory" << "failed.";
  m_updateInfo = nullptr;
  // TU_ContextDestroy returns -1 for a null context, so a manager that never connected logs a
  // failure here.
  if (TU_ContextDestroy(m_context) != 0) TLOG(3) << "TU_ContextDestroy" << "failed.";
  m_context = nullptr;
}

std::string TavixUpdateManager::GetSubKeyWin64() const {
  std::string value;
  return ReadConfigValue(kSubKeyWin64, &value) ? value : std::string();
}

std::string TavixUpdateManager::GetSubKeyWin32() const {
  std::string value;
  return ReadConfigValue(kSubKeyWin32, &value) ? value : std::string();
}

std::string TavixUpdateManager::GetAppKeyFromConfig() const {
  std::string value;
  return ReadConfigValue(kOwnAppKey, &value) ? value : std::string();
}

std::string TavixUpdateManager::GetAppKey() const {
  const std::string configured = GetAppKeyFromConfig();
  // OWN_APPKEY from the configuration wins; otherwise the registry's appkey value, then
  // DefaultAppKey.
  return configured.empty() ? GetAppKeyFromReg() : configured;
}

std::string TavixUpdateManager::GetAppKeyFromReg() const {
  std::string value;
  // The subkey comes from REG_SUBKEY_WIN64 or REG_SUBKEY_WIN32 in the configuration, chosen by
  // this build's pointer size.
  const std::string subKey = kNativeSystemIs64Bit ? GetSubKeyWin64() : GetSubKeyWin32();
  if (!ReadMachineRegString(subKey, "appkey", &value) || value.empty()) return DefaultAppKey();
  return value;
}

std::string TavixUpdateManager::GetVersion() const {
  std::string value;
  const std::string subKey = kNativeSystemIs64Bit ? GetSubKeyWin64() : GetSubKeyWin32();
  // A missing or empty registry value gives kDefaultVersion, which OneStep and Query then compare
  // with the package version.
  if (!ReadMachineRegString(subKey, "version", &value) || value.empty()) return kDefaultVersion;
  return value;
}

std::string TavixUpdateManager::GetPublisher() const {
  std::string value;
  return ReadConfigValue(kPublisherKey, &value) ? value : std::string(kDefaultPublisher);
}

std::string TavixUpdateManager::GetUpdatePath() const {
  std::string content;
  // When the read fails the path is empty, which every caller treats as no package.
  if (!platform::fs::ReadWholeFile(UpdateInfoFile(), &content, kUpdateInfoMaxBytes)) return {};
  // The first line, read as the text it is: a NUL ends it too.
  const std::size_t lineEnd = content.find_first_of(std::string("\r\n\0", 3));
  // E.g. "D:\dl\setup.exe\r\nmore" becomes "D:\dl\setup.exe".
  if (lineEnd != std::string::npos) content.resize(lineEnd);
  if (content.size() > kUpdatePathCapacity - 1) content.resize(kUpdatePathCapacity - 1);
  return content;
}

std::wstring TavixUpdateManager::GetUpdateWPath() const {
  const std::string path = GetUpdatePath();
  TLOG(1) << "GetUpdatePath() = " << path;
  std::wstring wide;
  // A path that cannot be converted gives an empty string, and so an empty package version.
  if (!platform::text::ToWide(path, platform::text::CodePage::System, &wide)) return {};
  return wide;
}

std::string TavixUpdateManager::GetUpdatePackageVersion() const {
  std::string narrow;
  if (!platform::text::FromWide(GetUpdateWPath(), platform::text::CodePage::System, &narrow)) return {};
  // OneStep and Query compare this string as text with GetVersion.
  return platform::installer::ProductVersion(narrow);
}

TavixUpdateManager::TavixUpdateStatus TavixUpdateManager::GetCurrentStatus() const { return m_status; }

void TavixUpdateManager::SetCurrentStatus(TavixUpdateStatus status) { m_status = status; }

bool TavixUpdateManager::ExistUpdatePackage() const {
  const std::string path = GetUpdatePath();
  if (path.empty()) return false;
  const auto native = platform::fs::ToNativePath(path);
  std::error_code error;
  // The error_code overload keeps a missing or unreadable file from throwing; it then counts as
  // absent.
  return native && !native->empty() && stdfs::is_regular_file(*native, error);
}

void TavixUpdateManager::SaveUpdatePathInfo(const std::string& path) const {
  const std::string file = UpdateInfoFile();
  if (file.empty() || !platform::fs::WriteFileAtomically(file, path))
    TLOG(2) << "SaveUpdatePathInfo failed: " << file;
}

void TavixUpdateManager::RemoveUpdatePathInfo() const {
  const std::string file = UpdateInfoFile();
  // Emptied rather than deleted: an empty first line reads as no package for ExistUpdatePackage
  // and DeleteUpdatePackageFolder.
  if (!file.empty() && platform::fs::Exists(file)) platform::fs::WriteFileAtomically(file, "");
}

void TavixUpdateManager::DeleteUpdatePackageFolder() const {
  // Only what the download put there: the installer, its signature, and the
  // folder when nothing else is left in it. The service names the path, so it
  // may lie in any folder of the user's.
  const std::string path = GetUpdatePath();
  // A relative path, or one whose parent is a volume root such as D:\, is left alone, so nothing
  // is removed from a root.
  if (!platform::fs::IsFullyQualified(path) || IsVolumeRoot(platform::fs::ParentPath(path))) return;
  const auto native = platform::fs::ToNativePath(path);
  if (!native || native->empty()) return;
  // lexically_normal folds "." and ".." first, so the folder checked below is the one the files
  // are removed from.
  const stdfs::path installer = stdfs::path(*native).lexically_normal();
  const stdfs::path folder = installer.parent_path();
  if (folder.empty() || folder == folder.root_path()) return;
  if (IsSymlink(installer) || IsSymlink(folder)) {
    TLOG(2) << "DeleteUpdatePackageFolder: a link, left as it is: " << path;
    return;
  }
  RemoveRegularFile(installer);
  // The signature file that SignatureFileOf names goes too, again only when it is a regular file.
  RemoveRegularFile(stdfs::path(platform::installer::SignatureFileOf(installer.string())));
  std::error_code error;
  // The folder goes only when an error-free check finds it empty, so other files keep it.
  if (stdfs::is_directory(stdfs::symlink_status(folder, error)) && stdfs::is_empty(folder, error) && !error)
    stdfs::remove(folder, error);
}

void TavixUpdateManager::OneStep() {
  TLOG(1) << "Run One Step";
  TLOG(1) << "GetCurrentStatus";
  TLOG(1) << "switch";
  // Each case but the last two sets the next status and recurses, so one call runs until
  // COMPLETE_DOWNLOAD_STATUS or until the service has no finished download. E.g. from UNKNOWN with
  // no stored path: query requirement, then ask the service; a reply of type 1 with a path saves
  // it and ends in COMPLETE.
  switch (GetCurrentStatus()) {
    case UNKNOWN_STATUS:
      TLOG(1) << "case UNKNOWN_STATUS";
      SetCurrentStatus(QUERY_UPDATE_REQUIREMENT_STATUS);
      OneStep();
      TLOG(1) << "break UNKNOWN_STATUS";
      break;
    case QUERY_UPDATE_REQUIREMENT_STATUS: {
      TLOG(1) << "case QUERY_UPDATE_REQUIREMENT_STATUS";
      const bool exists = ExistUpdatePackage();
      const std::string version = GetVersion();
      const std::string packageVersion = GetUpdatePackageVersion();
      TLOG(1) << "ExistUpdatePackage()" << exists;
      TLOG(1) << "GetVersion()" << version;
      TLOG(1) << "GetUpdatePackageVersion()" << packageVersion;
      // A package that exists with the installed version is stale and deleted before asking again;
      // a missing package, or one of another version, goes straight to asking.
      if (exists && version == packageVersion) {
        TLOG(1) << "don't need update";
        SetCurrentStatus(DELETE_UPDATE_PACKAGE_STATUS);
      } else {
        TLOG(1) << " need update";
        SetCurrentStatus(QUERY_DOWNLOAD_PROGRESS_STATUS);
      }
      OneStep();
      TLOG(1) << "break QUERY_UPDATE_REQUIREMENT_STATUS";
      break;
    }
    case DELETE_UPDATE_PACKAGE_STATUS:
      TLOG(1) << "case DELETE_UPDATE_PACKAGE_STATUS";
      DeleteUpdatePackageFolder();
      RemoveUpdatePathInfo();
      SetCurrentStatus(QUERY_DOWNLOAD_PROGRESS_STATUS);
      OneStep();
      TLOG(1) << "break DELETE_UPDATE_PACKAGE_STATUS";
      break;
    case QUERY_DOWNLOAD_PROGRESS_STATUS: {
      TLOG(1) << "case QUERY_DOWNLOAD_PROGRESS_STATUS";
      char path[kUpdatePathCapacity] = {};
      int type = 0;
      int result = 0;
      {
        // Serializes the request with IsUpdatePrepared and ExecuteByTavixUpdateService on the
        // shared connection; released before the recursion.
        boost::lock_guard<boost::mutex> lock(m_mutex);
        TLOG(1) << "TU_RequestUpdateInfo begin";
        result = TU_RequestUpdateInfo(m_context, m_updateInfo, path, &type, nullptr);
        TLOG(1) << "TU_RequestUpdateInfo end";
      }
      // Only a nonzero result with reply type 1 counts as a finished download; otherwise the
      // status stays and the next call asks again.
      if (result != 0 && type == 1) {
        SaveUpdatePathInfo(path);
        SetCurrentStatus(COMPLETE_DOWNLOAD_STATUS);
        OneStep();
      }
      TLOG(1) << "break QUERY_DOWNLOAD_PROGRESS_STATUS";
      break;
    }
    case COMPLETE_DOWNLOAD_STATUS:
      TLOG(1) << "case COMPLETE_DOWNLOAD_STATUS";
      // The status stays COMPLETE while the file exists; once it is gone the next call asks the
      // service again.
      if (!ExistUpdatePackage()) {
        TLOG(1) << "!ExistUpdatePackage() = true";
        SetCurrentStatus(QUERY_DOWNLOAD_PROGRESS_STATUS);
      }
      TLOG(1) << "break COMPLETE_DOWNLOAD_STATUS";
      break;
    default:
      return;
  }
}

bool TavixUpdateManager::IsUpdatePrepared() {
  // Locked like OneStep's request, but only a result of exactly 1 counts, and the reply's path and
  // type are dropped.
  boost::lock_guard<boost::mutex> lock(m_mutex);
  char path[kUpdatePathCapacity] = {};
  int type = 0;
  return TU_RequestUpdateInfo(m_context, m_updateInfo, path, &type, nullptr) == 1;
}

bool TavixUpdateManager::Query() {
  const bool exists = ExistUpdatePackage();
  const std::string version = GetVersion();
  const std::string packageVersion = GetUpdatePackageVersion();
  TLOG(1) << " ExistUpdatePackage() " << static_cast<int>(exists);
  TLOG(1) << "GetVersion() " << version;
  TLOG(1) << "GetUpdatePackageVersion() " << packageVersion;
  // The reverse of OneStep's stale test: an existing package counts only when its version differs
  // from the installed one.
  return exists && version != packageVersion;
}

bool TavixUpdateManager::Execute() {
  if (!Query()) return false;
  const std::string downloaded = GetUpdatePath();
  if (!platform::fs::IsFullyQualified(downloaded)) {
    TLOG(3) << "Execute: the installer path is not absolute: " << downloaded;
    return false;
  }
  // What is checked is what is started: a private copy, which whoever can
  // write the download folder cannot change between the check and the start.
  // A copy that fails goes with its folder.
  std::string reason;
  platform::installer::PrivateCopy installer(downloaded, &reason);
  if (installer.path().empty()) {
    TLOG(3) << "Execute: the installer cannot be copied for its check: " << reason;
    return false;
  }
  // The publisher is the configuration's PUBLISHER value, or kDefaultPublisher when that is
  // absent.
  if (!platform::installer::VerifyPublisher(installer.path(), GetPublisher(), &reason)) {
    TLOG(3) << "Execute: the installer's signature does not verify: " << reason;
    return false;
  }
  if (!DoUpdateSliently(installer.path())) {
    TLOG(3) << "Execute: the installer did not start: " << installer.path();
    return false;
  }
  // It runs from the copy; a later run removes the folder once it has ended.
  installer.Keep();
  TLOG(1) << "Execute: the installer runs; the program ends.";
  // Other threads still run: no static destructors.
  std::_Exit(0);
}

bool TavixUpdateManager::DoUpdateSliently(const std::string& installer) {
  // Started detached with the single argument /S; true only when the process starts.
  return platform::process::StartDetached(installer, {"/S"});
}

bool TavixUpdateManager::ExecuteByTavixUpdateService() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  // A manager that never connected reports failure without contacting the service.
  if (!m_context) return false;
  return TU_DoUpdate(m_context) != 0;
}

void TavixUpdateManager::CancelUpdate() {
  TLOG(1) << "Cancel Update";
  // A host cancels when it ends: a cancel that comes just before a request
  // starts must end that request too, so it holds for every later one.
  if (m_context) m_context->CancelFromNowOn();
  else TU_CancelUpdate(m_context);
}
