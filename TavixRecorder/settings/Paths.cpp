#include "settings/Paths.h"

#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "settings/ProfileSettings.h"
#include "settings/TextConversion.h"

namespace {

// Paths reach the platform layer as narrow text in the system code page.
std::string Narrow(const std::wstring& path) { return WideToAnsi(path); }

}  // namespace

std::string GetAppDataFolder() {
  static const std::string folder = [] {
    const std::string path = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData);
    if (!path.empty() && !platform::fs::Exists(path)) platform::fs::CreateDirectory(path);
    return path;
  }();
  return folder;
}

std::wstring MakeAbsolutePathFrom(const std::wstring& programFolder, const std::wstring& path) {
  if (platform::fs::IsFullyQualified(Narrow(path))) return path;
  return programFolder + L"\\" + path;
}

std::wstring MakeAbsolutePath(const std::wstring& path) {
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
  if (!parent.empty() && !platform::fs::Exists(parent) &&
      !platform::fs::CreateDirectories(parent, nullptr)) {
    return false;
  }
  return platform::fs::TouchFile(narrow);
}

std::wstring GetRecorderFolderW() {
  const std::wstring folder = ReadRecorderFolderPathFromIni();
  const std::string narrow = Narrow(folder);
  if (platform::fs::Exists(narrow)) return folder;
  std::error_code error;
  if (!platform::fs::CreateDirectories(narrow, &error)) {
    TLOG(3) << "create_directories:[" << narrow << "]failed. message:" << error.message()
            << " | value:" << error.value();
    return {};
  }
  return folder;
}

bool CanHoldRecordingsFolder(const std::wstring& folder) {
  const std::string narrow = Narrow(folder);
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

double GetMyDiskFreeSpace() {
  const auto available = platform::fs::FreeBytesAvailable(Narrow(GetRecorderFolderW()));
  if (!available) {
    TLOG(3) << "GetDiskFreeSpaceEx Error ";
    return -1.0;
  }
  return static_cast<double>(*available) / 1024.0 / 1024.0 / 1024.0;
}

std::wstring GetConvertToolPath() { return MakeAbsolutePath(L"converttools\\ffmpeg.exe"); }

std::string GetMqttKeyFolder() { return WideToUtf8(MakeAbsolutePath(L"key")); }
