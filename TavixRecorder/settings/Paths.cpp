/*
 * Finds the recorder's folders and tools and reports free space on the recordings drive. Relative
 * paths are resolved against the executable's folder. The recordings folder comes from the
 * settings file unless a folder chosen this session could not be written there; that choice is
 * then kept in memory until exit. The folder is created on request when missing. When a choice
 * cannot be stored, the settings folder on disk is examined to say whether it was read-only or
 * full.
 */
#include "settings/Paths.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/fs/file_place.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "settings/ProfileSettings.h"
#include "settings/TextConversion.h"

namespace {

// Paths reach the platform layer as narrow text in the system code page.
std::string Narrow(const std::wstring& path) { return WideToAnsi(path); }

// A folder the user chose that the settings file could not take: it stands
// for the INI key until the program ends.
struct UnstoredFolder {
  std::mutex mutex;
  std::optional<std::wstring> folder;
};

UnstoredFolder& Unstored() {
  static UnstoredFolder unstored;
  return unstored;
}

// An unstored choice wins over the INI, so a folder picked this session is used even though the
// settings file still names the older one.
std::wstring ConfiguredRecorderFolder() {
  {
    UnstoredFolder& unstored = Unstored();
    std::lock_guard<std::mutex> lock(unstored.mutex);
    if (unstored.folder) return *unstored.folder;
  }
  return ReadRecorderFolderPathFromIni();
}

// The nearest folder that exists on the way up from the settings file: the
// one its write needed to create or replace something in.
std::string SettingsFolderOnDisk() {
  std::string folder = platform::fs::ParentPath(GetIniFilePath());
  // Climbs until a folder exists; stops when ParentPath no longer shortens the path, so the loop
  // ends even when no ancestor exists.
  while (!folder.empty() && !platform::fs::IsDirectory(folder)) {
    const std::string parent = platform::fs::ParentPath(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return folder;
}

FolderNotStored WhyNotStored(const std::string& folder) {
  if (!platform::fs::IsWritableDirectory(folder)) return FolderNotStored::SettingsReadOnly;
  // Unknown free space counts as 1 byte, so a failed query gives Other rather than
  // SettingsDiskFull.
  if (platform::fs::FreeBytesAvailable(folder).value_or(1) == 0) {
    return FolderNotStored::SettingsDiskFull;
  }
  return FolderNotStored::Other;
}

// The recordings folder, created when missing; "" when it cannot be, and
// then *failure holds the line that says why.
std::wstring RecorderFolder(std::string* failure) {
  const std::wstring folder = ConfiguredRecorderFolder();
  const std::string narrow = Narrow(folder);
  // An existing path is returned without any attempt to create it.
  if (platform::fs::Exists(narrow)) return folder;
  std::error_code error;
  if (!platform::fs::CreateDirectories(narrow, &error)) {
    std::ostringstream line;
    line << "create_directories:[" << narrow << "]failed. message:" << error.message()
         << " | value:" << error.value();
    *failure = line.str();
    // The empty result is how callers learn of the failure; *failure carries the reason.
    return {};
  }
  return folder;
}

}  // namespace

std::string GetAppDataFolder() {
  // Worked out once on the first call; later calls return the cached path without looking at the
  // disk again.
  static const std::string folder = [] {
    const std::string path = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData);
    if (!path.empty() && !platform::fs::Exists(path)) platform::fs::CreateDirectory(path);
    return path;
  }();
  return folder;
}

std::wstring MakeAbsolutePathFrom(const std::wstring& programFolder, const std::wstring& path) {
  // Example: "key" with program folder "C:\App" gives "C:\App\key"; a fully qualified path comes
  // back unchanged.
  if (platform::fs::IsFullyQualified(Narrow(path))) return path;
  return programFolder + L"\\" + path;
}

std::wstring MakeAbsolutePath(const std::wstring& path) {
  // The executable's folder is read once and reused for every later call.
  static const std::wstring programFolder =
      AnsiToWide(platform::fs::ParentPath(platform::fs::ProgramFilePath()));
  return MakeAbsolutePathFrom(programFolder, path);
}

void MakeAbsolutePath(std::wstring* path) { *path = MakeAbsolutePath(*path); }

bool PathExists(const std::wstring& path) { return platform::fs::Exists(Narrow(path)); }
bool PathExists(const std::string& path) { return platform::fs::Exists(path); }

bool CreateEmptyFile(const std::wstring& path) {
  const std::string narrow = Narrow(path);
  const std::string parent = platform::fs::ParentPath(narrow);
  // The parent is created first so TouchFile can make the file inside a new folder; an empty
  // parent means a bare name, which needs no folder.
  if (!parent.empty() && !platform::fs::Exists(parent) &&
      !platform::fs::CreateDirectories(parent, nullptr)) {
    return false;
  }
  return platform::fs::TouchFile(narrow);
}

std::wstring GetRecorderFolderW() {
  std::string failure;
  const std::wstring folder = RecorderFolder(&failure);
  if (!failure.empty()) TLOG(3) << failure;
  return folder;
}

std::optional<FolderNotStored> UseRecorderFolder(const std::wstring& folder) {
  // The INI write comes first; its outcome decides whether the memory copy is dropped or set, so a
  // later successful write lets the INI govern again.
  const bool written = WriteRecorderFolderPathToIni(folder);
  {
    UnstoredFolder& unstored = Unstored();
    std::lock_guard<std::mutex> lock(unstored.mutex);
    if (written) {
      unstored.folder.reset();
    } else {
      unstored.folder = folder;
    }
  }
  if (written) return std::nullopt;
  // The nearest existing ancestor is examined because that is where the failed write had to create
  // or replace something.
  const std::string settingsFolder = SettingsFolderOnDisk();
  const FolderNotStored why = WhyNotStored(settingsFolder);
  TLOG(2) << "The recordings folder could not be stored and is used until the program ends: "
          << Narrow(folder) << " | settings folder:" << settingsFolder
          << (why == FolderNotStored::SettingsReadOnly   ? " cannot be written to"
              : why == FolderNotStored::SettingsDiskFull ? " has no room left"
                                                          : " (no reason found)");
  // nullopt means the folder was stored; a reason comes back only on failure.
  return why;
}

bool CanHoldRecordingsFolder(const std::wstring& folder) {
  const std::string narrow = Narrow(folder);
  // The root is refused before writability is checked, even when it is writable.
  if (platform::fs::IsFileSystemRoot(narrow)) {
    TLOG(2) << "No recordings folder in the file system's root: " << narrow;
    return false;
  }
  if (!platform::fs::IsWritableDirectory(narrow)) {
    TLOG(2) << "No recordings folder in a folder this user cannot write to: " << narrow;
    return false;
  }
  return true;
}

std::string GetRecorderFolderA() { return WideToAnsi(GetRecorderFolderW()); }

// Reads the configured folder without creating it or looking at the drive.
std::string GetConfiguredRecorderFolderA() { return WideToAnsi(ConfiguredRecorderFolder()); }

namespace {

double Gigabytes(const std::optional<std::uint64_t>& available, std::vector<std::string>* failure) {
  if (!available) {
    failure->push_back("GetDiskFreeSpaceEx Error ");
    return -1.0;
  }
  // Bytes to GiB: 2147483648 bytes gives 2.0; an unknown amount gives -1.0 and a failure line.
  return static_cast<double>(*available) / 1024.0 / 1024.0 / 1024.0;
}

}  // namespace

double QueryMyDiskFreeSpace(std::vector<std::string>* failure) {
  std::string folderFailure;
  const std::wstring folder = RecorderFolder(&folderFailure);
  const auto available = platform::fs::FreeBytesAvailable(Narrow(folder));
  // The folder's creation error is added only when the free-space query also failed, so both
  // reasons appear together in that case.
  if (!available && !folderFailure.empty()) failure->push_back(folderFailure);
  return Gigabytes(available, failure);
}

double QueryFreeSpaceOf(const platform::fs::FilePlace& file, std::vector<std::string>* failure,
                        std::error_code* why) {
  std::error_code error;
  const auto available = file.FreeBytes(&error);
  if (!available) {
    failure->push_back("the volume of the recording's file cannot be asked: " + file.Path() +
                       " | error:" + error.message());
    // why is optional; callers that want only the text pass null.
    if (why != nullptr) *why = error;
  }
  return Gigabytes(available, failure);
}

double GetMyDiskFreeSpace() {
  std::vector<std::string> failure;
  const double freeSpace = QueryMyDiskFreeSpace(&failure);
  for (const std::string& line : failure) TLOG(3) << line;
  return freeSpace;
}

std::wstring GetConvertToolPath() { return MakeAbsolutePath(L"converttools\\ffmpeg.exe"); }

std::string GetMqttKeyFolder() { return WideToUtf8(MakeAbsolutePath(L"key")); }
