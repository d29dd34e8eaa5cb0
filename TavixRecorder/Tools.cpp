/*
 * Implements the recorder's settings and path helpers on top of the platform layer. Text
 * conversions pass through wide strings, and every path is narrowed to the system code page before
 * it reaches the file, INI or registry calls. The INI path, the AppData folder and the program
 * folder are each computed once on first use and kept in function statics. The recorder folder, by
 * contrast, is reread from the INI on every call, written with its default when absent and created
 * on demand.
 */
#include "Tools.h"

#include <cstdio>

#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/log/logging.h"
#include "platform/text/code_page.h"

using platform::text::CodePage;

// Handed to every INI read as the default; all that matters is that it differs from any stored
// value, since a read returning it is taken as a missing key.
const wchar_t kAbsentKeyMarker[] = L"__78BCEE36CE9D430CB__77F1767F857B18F__";

namespace {

constexpr std::size_t kIniValueCapacity = 5120;
constexpr wchar_t kRecorderSection[] = L"TavixRecorder";
constexpr wchar_t kRecorderPathKey[] = L"RecorderPath";
constexpr wchar_t kDefaultRecorderFolder[] = L"d:\\TavixRecorder";

// Paths reach the platform layer as narrow text in the system code page.
std::string Narrow(const std::wstring& path) { return WideToAnsi(path); }

// Widened once, on the first call; later calls return the cached copy, and C++11 makes that static
// initialisation thread-safe.
std::wstring RecorderIniPathW() {
  static const std::wstring path = AnsiToWide(GetIniFilePath());
  return path;
}

}  // namespace

// Returns the converter's success flag; the returning overloads below drop it, so callers that
// must tell an empty text from a failure use the two-argument forms.
bool WideToAnsi(const std::wstring& in, std::string& out) {
  return platform::text::FromWide(in, CodePage::System, &out);
}
std::string WideToAnsi(const std::wstring& in) {
  std::string out;
  WideToAnsi(in, out);
  return out;
}
bool WideToUtf8(const std::wstring& in, std::string& out) {
  return platform::text::FromWide(in, CodePage::Utf8, &out);
}
std::string WideToUtf8(const std::wstring& in) {
  std::string out;
  WideToUtf8(in, out);
  return out;
}
bool AnsiToWide(const std::string& in, std::wstring& out) {
  return platform::text::ToWide(in, CodePage::System, &out);
}
std::wstring AnsiToWide(const std::string& in) {
  std::wstring out;
  AnsiToWide(in, out);
  return out;
}
bool Utf8ToWide(const std::string& in, std::wstring& out) {
  return platform::text::ToWide(in, CodePage::Utf8, &out);
}
std::wstring Utf8ToWide(const std::string& in) {
  std::wstring out;
  Utf8ToWide(in, out);
  return out;
}
// Goes through a wide string; the && stops after a failed first step, so out is not touched then.
bool AnsiToUtf8(const std::string& in, std::string& out) {
  std::wstring wide;
  return AnsiToWide(in, wide) && WideToUtf8(wide, out);
}
std::string AnsiToUtf8(const std::string& in) {
  std::string out;
  AnsiToUtf8(in, out);
  return out;
}
bool Utf8ToAnsi(const std::string& in, std::string& out) {
  std::wstring wide;
  return Utf8ToWide(in, wide) && WideToAnsi(wide, out);
}
std::string Utf8ToAnsi(const std::string& in) {
  std::string out;
  Utf8ToAnsi(in, out);
  return out;
}

// Only a DWORD counts: a missing value or one of another type returns false and leaves *value as
// it was.
bool ReadRegDword(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                  std::uint32_t* value) {
  const auto found = platform::registry::QueryValue(root, Narrow(subKey), Narrow(valueName));
  if (!found || found->type != platform::registry::ValueType::Dword) return false;
  *value = found->dword;
  return true;
}

// The text is cut at its first NUL, so a value holding several NUL-separated strings yields only
// the first; without any NUL, find gives npos and the whole text is kept.
bool ReadRegString(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                   std::wstring* value) {
  const auto found = platform::registry::QueryValue(root, Narrow(subKey), Narrow(valueName));
  if (!found) return false;
  // The type is not looked at: a DWORD reads as its decimal text.
  const std::string text = found->type == platform::registry::ValueType::Dword
                               ? std::to_string(found->dword)
                               : found->text;
  *value = AnsiToWide(text.substr(0, text.find('\0')));
  return true;
}

std::string GetAppDataFolder() {
  // The lambda runs once; an empty known-folder path is kept as it is with no directory made, and
  // only the last level is created, not missing parents.
  static const std::string folder = [] {
    const std::string path = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData);
    if (!path.empty() && !platform::fs::Exists(path)) platform::fs::CreateDirectory(path);
    return path;
  }();
  return folder;
}

std::string GetIniFilePath() {
  static const std::string path = GetAppDataFolder() + "\\Kovalo\\TavixRecorder\\TavixRecorder.ini";
  return path;
}

// Only joins with a backslash: with folder C:\App, "key" gives C:\App\key while "D:\x" comes back
// unchanged; no ".." is resolved.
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

// Creates every missing parent folder first, then the file; a bare file name has an empty parent
// and goes straight to TouchFile.
bool CreateEmptyFile(const std::wstring& path) {
  const std::string narrow = Narrow(path);
  const std::string parent = platform::fs::ParentPath(narrow);
  if (!parent.empty() && !platform::fs::Exists(parent) &&
      !platform::fs::CreateDirectories(parent, nullptr)) {
    return false;
  }
  return platform::fs::TouchFile(narrow);
}

bool ReadIniString(const std::wstring& iniPath, const std::wstring& section,
                   const std::wstring& key, std::wstring* value) {
  const std::wstring absolute = MakeAbsolutePath(iniPath);
  // A missing file returns false without asking the INI layer, so the caller sees it the same as a
  // missing key.
  if (!PathExists(absolute)) return false;
  const std::string marker = WideToAnsi(kAbsentKeyMarker);
  const std::string result = platform::ini::GetString(
      Narrow(absolute), Narrow(section), Narrow(key), marker, kIniValueCapacity);
  if (result == marker) return false;
  *value = AnsiToWide(result);
  return true;
}

bool WriteIniString(const std::wstring& iniPath, const std::wstring& section,
                    const std::wstring& key, const std::wstring& value) {
  const std::wstring absolute = MakeAbsolutePath(iniPath);
  // The file is made first when absent; if that fails, nothing is written.
  if (!PathExists(absolute) && !CreateEmptyFile(absolute)) return false;
  return platform::ini::WriteString(Narrow(absolute), Narrow(section), Narrow(key),
                                    Narrow(value));
}

std::wstring ReadRecorderFolderPathFromIni() {
  std::wstring folder;
  if (ReadIniString(RecorderIniPathW(), kRecorderSection, kRecorderPathKey, &folder)) {
    TLOG(0) << "ReadRecorderFolderPathFromIni " << 1 << " | Path:" << WideToAnsi(folder);
    return folder;
  }
  // The default is returned whether or not writing it succeeded, so an INI that cannot be written
  // yields the default on every call.
  WriteRecorderFolderPathToIni(kDefaultRecorderFolder);
  return kDefaultRecorderFolder;
}

bool WriteRecorderFolderPathToIni(const std::wstring& folder) {
  const bool written = WriteIniString(RecorderIniPathW(), kRecorderSection, kRecorderPathKey, folder);
  TLOG(1) << "WriteRecorderFolderPathToIni " << (written ? 1 : 0)
          << " | Path:" << WideToAnsi(folder);
  return written;
}

// Rereads the INI on each call, so a changed RecorderPath is seen at once; an existing folder is
// returned untouched.
std::wstring GetRecorderFolderW() {
  const std::wstring folder = ReadRecorderFolderPathFromIni();
  const std::string narrow = Narrow(folder);
  if (platform::fs::Exists(narrow)) return folder;
  std::error_code error;
  // CreateDirectories makes the whole chain; its error is only logged, and the caller gets an
  // empty path.
  if (!platform::fs::CreateDirectories(narrow, &error)) {
    TLOG(3) << "create_directories:[" << narrow << "]failed. message:" << error.message()
            << " | value:" << error.value();
    return {};
  }
  return folder;
}

std::string GetRecorderFolderA() { return WideToAnsi(GetRecorderFolderW()); }

double GetMyDiskFreeSpace() {
  const auto available = platform::fs::FreeBytesAvailable(Narrow(GetRecorderFolderW()));
  if (!available) {
    TLOG(3) << "GetDiskFreeSpaceEx Error ";
    return -1.0;
  }
  // Bytes to GiB: 53,687,091,200 bytes divided by 1024 three times gives 50.0.
  return static_cast<double>(*available) / 1024.0 / 1024.0 / 1024.0;
}

std::string FormatLocalTime(const std::tm& time) {
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; every field after the year is
  // zero-padded to two digits, giving 19 characters for a four-digit year.
  std::snprintf(buffer, sizeof(buffer), "%4d-%02d-%02d_%02d-%02d-%02d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return buffer;
}

std::string GetLocalTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's tm rather than a shared static one.
  localtime_r(&now, &local);
  return FormatLocalTime(local);
}

std::wstring GetConvertToolPath() { return MakeAbsolutePath(L"converttools\\ffmpeg.exe"); }

// Handed out as UTF-8, unlike the system-code-page paths elsewhere here.
std::string GetMqttKeyFolder() { return WideToUtf8(MakeAbsolutePath(L"key")); }
