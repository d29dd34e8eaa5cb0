/*
 * Reads and writes the recorder's settings through the platform's INI and registry layers: wide
 * arguments are narrowed to the system code page on the way in, and results are widened on the way
 * out. Each INI read passes the absent-key marker as its default, so getting the marker back means
 * the key is missing. Every higher-level reader (recorder folder, SkipPictures, DetailLog, buffer
 * size, hex ids) builds on ReadIniString against the one INI file under the application data
 * folder. The failed drives' folders live in four numbered keys and are read, edited and rewritten
 * as a whole under one process-wide mutex.
 */
#include "settings/ProfileSettings.h"

#include <algorithm>
#include <mutex>

#include "platform/ini/profile.h"
#include "platform/log/logging.h"
#include "settings/Paths.h"
#include "settings/TextConversion.h"

// Passed as the default of every INI read after conversion to the system code page, then compared
// with the result; a stored value equal to it would read as absent.
const wchar_t kAbsentKeyMarker[] = L"__78BCEE36CE9D430CB__77F1767F857B18F__";

namespace {

// Buffer size handed to every platform::ini::GetString call in this file.
constexpr std::size_t kIniValueCapacity = 5120;
constexpr wchar_t kRecorderSection[] = L"TavixRecorder";
constexpr wchar_t kRecorderPathKey[] = L"RecorderPath";
// Used when RecorderPath is missing, and then written back so that later reads find it in the
// file.
constexpr wchar_t kDefaultRecorderFolder[] = L"d:\\TavixRecorder";
constexpr wchar_t kSkipPicturesKey[] = L"SkipPictures";
constexpr wchar_t kFailedDriveFolderKey[] = L"FailedDriveFolder";
// Number of numbered keys: slot 0 is FailedDriveFolder1 and slot 3 is FailedDriveFolder4.
constexpr std::size_t kFailedDriveFolderSlots = 4;

// Paths reach the platform layer as narrow text in the system code page.
std::string Narrow(const std::wstring& text) { return WideToAnsi(text); }

// Converted once, on the first call; later calls return the cached copy.
std::wstring RecorderIniPathW() {
  static const std::wstring path = AnsiToWide(GetIniFilePath());
  return path;
}

}  // namespace

// False when the value is missing or is not a DWORD; *value is written only on success.
bool ReadRegDword(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                  std::uint32_t* value) {
  const auto found = platform::registry::QueryValue(root, Narrow(subKey), Narrow(valueName));
  if (!found || found->type != platform::registry::ValueType::Dword) return false;
  *value = found->dword;
  return true;
}

bool ReadRegString(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                   std::wstring* value) {
  const auto found = platform::registry::QueryValue(root, Narrow(subKey), Narrow(valueName));
  // A missing value returns false and leaves *value as it is. Otherwise the text is cut at its
  // first NUL, so text holding several NUL-separated parts keeps only the first; with no NUL, find
  // gives npos and the whole text is kept.
  if (!found) return false;
  // The type is not looked at: a DWORD reads as its decimal text.
  const std::string text = found->type == platform::registry::ValueType::Dword
                               ? std::to_string(found->dword)
                               : found->text;
  *value = AnsiToWide(text.substr(0, text.find('\0')));
  return true;
}

// Built once, on the first call, so GetAppDataFolder is reached only that one time.
std::string GetIniFilePath() {
  static const std::string path = GetAppDataFolder() + "\\Kovalo\\TavixRecorder\\TavixRecorder.ini";
  return path;
}

bool ReadIniString(const std::wstring& iniPath, const std::wstring& section,
                   const std::wstring& key, std::wstring* value) {
  // Relative INI paths resolve against the program's folder. A missing file returns false before
  // the platform is called, so a read never creates the file.
  const std::wstring absolute = MakeAbsolutePath(iniPath);
  if (!PathExists(absolute)) return false;
  const std::string marker = WideToAnsi(kAbsentKeyMarker);
  const std::string result = platform::ini::GetString(
      Narrow(absolute), Narrow(section), Narrow(key), marker, kIniValueCapacity);
  if (result == marker) return false;
  // Values end up as C strings (paths, host names, URLs) that would stop at
  // the NUL and mean something else than the line says. The value is not
  // logged: passwords are among them.
  if (result.find('\0') != std::string::npos) {
    TLOG(2) << "INI value holds a NUL character and is taken as absent: " << Narrow(key);
    return false;
  }
  *value = AnsiToWide(result);
  return true;
}

bool WriteIniString(const std::wstring& iniPath, const std::wstring& section,
                    const std::wstring& key, const std::wstring& value) {
  const std::wstring absolute = MakeAbsolutePath(iniPath);
  // A missing file is created empty first; when that fails, the write is not attempted.
  if (!PathExists(absolute) && !CreateEmptyFile(absolute)) return false;
  return platform::ini::WriteString(Narrow(absolute), Narrow(section), Narrow(key),
                                    Narrow(value));
}

// Example: with no RecorderPath key or no INI file, the default folder is written and then
// returned, even when that write failed.
std::wstring ReadRecorderFolderPathFromIni() {
  std::wstring folder;
  if (ReadIniString(RecorderIniPathW(), kRecorderSection, kRecorderPathKey, &folder)) {
    TLOG(0) << "ReadRecorderFolderPathFromIni " << 1 << " | Path:" << WideToAnsi(folder);
    return folder;
  }
  WriteRecorderFolderPathToIni(kDefaultRecorderFolder);
  return kDefaultRecorderFolder;
}

bool ReadSkipPicturesFromIni() {
  std::wstring value;
  // True unless the key exists holding exactly "0": absent, "", "1" or "no" all give true.
  return !ReadIniString(RecorderIniPathW(), kRecorderSection, kSkipPicturesKey, &value) || value != L"0";
}

// True only for exactly "1"; " 1" or "true" read as off.
bool ReadDetailLogFromIni() {
  std::wstring value;
  return ReadIniString(RecorderIniPathW(), kRecorderSection, L"DetailLog", &value) &&
         value == L"1";
}

bool WriteRecorderFolderPathToIni(const std::wstring& folder) {
  const bool written = WriteIniString(RecorderIniPathW(), kRecorderSection, kRecorderPathKey, folder);
  TLOG(1) << "WriteRecorderFolderPathToIni " << (written ? 1 : 0)
          << " | Path:" << WideToAnsi(folder);
  return written;
}

namespace {

std::wstring FailedDriveFolderKey(std::size_t slot) {
  return kFailedDriveFolderKey + std::to_wstring(slot + 1);
}

// With the list's lock held; an empty slot is skipped.
std::vector<std::string> ReadFailedDriveFolderSlots() {
  std::vector<std::string> folders;
  // Slots are read in order, so the result is oldest first; an empty value is dropped.
  for (std::size_t slot = 0; slot < kFailedDriveFolderSlots; ++slot) {
    std::wstring folder;
    if (ReadIniString(RecorderIniPathW(), kRecorderSection, FailedDriveFolderKey(slot), &folder) &&
        !folder.empty()) {
      folders.push_back(WideToAnsi(folder));
    }
  }
  return folders;
}

// Written in order with no gap; a slot left over is removed.
bool WriteFailedDriveFolderSlots(const std::vector<std::string>& folders) {
  // DeleteKey gets the resolved narrow path directly, while WriteIniString resolves the path and
  // creates the file itself.
  const std::string ini = Narrow(MakeAbsolutePath(RecorderIniPathW()));
  bool written = true;
  for (std::size_t slot = 0; slot < kFailedDriveFolderSlots; ++slot) {
    const std::wstring key = FailedDriveFolderKey(slot);
    if (slot < folders.size()) {
      // WriteIniString is evaluated before "&& written", so every slot is attempted even after an
      // earlier failure; written ends false if any step failed.
      written = WriteIniString(RecorderIniPathW(), kRecorderSection, key, AnsiToWide(folders[slot])) &&
                written;
    } else {
      // Slots past the list's end are deleted: a list shrunk from 3 to 2 entries loses
      // FailedDriveFolder3 instead of keeping a stale copy.
      written = platform::ini::DeleteKey(ini, Narrow(kRecorderSection), Narrow(key)) && written;
    }
  }
  return written;
}

// The list is read, changed and written back by the recording's end and by
// the start's search at once.
std::mutex& FailedDriveFoldersMutex() {
  // Function-local static, created on first use and shared by all three public list functions.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::vector<std::string> ReadFailedDriveFoldersFromIni() {
  std::lock_guard<std::mutex> lock(FailedDriveFoldersMutex());
  return ReadFailedDriveFolderSlots();
}

bool AddFailedDriveFolderToIni(const std::string& folder) {
  // Refused without storing: an empty slot would be skipped when read anyway.
  if (folder.empty()) return false;
  std::lock_guard<std::mutex> lock(FailedDriveFoldersMutex());
  std::vector<std::string> folders = ReadFailedDriveFolderSlots();
  // Already listed: nothing is written, and the call counts as success.
  if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return true;
  // Example: with A, B, C, D stored, adding E drops A from the front and writes B, C, D, E.
  if (folders.size() == kFailedDriveFolderSlots) {
    TLOG(2) << "the oldest folder of a failed drive is no longer looked at: " << folders.front();
    folders.erase(folders.begin());
  }
  folders.push_back(folder);
  const bool written = WriteFailedDriveFolderSlots(folders);
  TLOG(1) << "the folder of a failed drive is remembered: " << folder << " | written:" << written;
  return written;
}

bool RemoveFailedDriveFolderFromIni(const std::string& folder) {
  std::lock_guard<std::mutex> lock(FailedDriveFoldersMutex());
  std::vector<std::string> folders = ReadFailedDriveFolderSlots();
  const auto found = std::find(folders.begin(), folders.end(), folder);
  // Not listed: nothing is written, and the call counts as success.
  if (found == folders.end()) return true;
  folders.erase(found);
  const bool written = WriteFailedDriveFolderSlots(folders);
  TLOG(1) << "the folder of a failed drive is no longer remembered: " << folder
          << " | written:" << written;
  return written;
}

// Example: most 1024 gives mostDigits 4, so "01024" (5 characters) is refused although it means
// 1024, while "0007" gives 7. With such a most, stol cannot overflow, and a sign or a space fails
// the digit check.
std::optional<long> ParseWholeDecimal(const std::string& text, long least, long most) {
  const std::size_t mostDigits = std::to_string(most).size();
  if (text.empty() || text.size() > mostDigits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long value = std::stol(text);
  if (value < least || value > most) return std::nullopt;
  return value;
}

std::optional<std::size_t> ReadRecordingBufferMBFromIni() {
  std::wstring text;
  if (!ReadIniString(RecorderIniPathW(), kRecorderSection, L"RecordingBufferMB", &text)) {
    return std::nullopt;
  }
  // Converted to UTF-8 only for the digit check: any non-ASCII character fails it.
  const std::optional<long> megabytes = ParseWholeDecimal(WideToUtf8(text), 1, 1024);
  if (!megabytes) {
    TLOG(2) << "RecordingBufferMB invalid, the default is used: " << WideToUtf8(text);
    return std::nullopt;
  }
  return static_cast<std::size_t>(*megabytes);
}

std::optional<std::uint16_t> ReadHexIdFromIni(const std::wstring& key) {
  std::wstring text;
  if (!ReadIniString(RecorderIniPathW(), kRecorderSection, key, &text)) return std::nullopt;
  std::wstring digits = text;
  // 0x or 0X is stripped only when something follows it: "0x" alone stays whole and fails the
  // hex-digit check.
  if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X')) {
    digits = digits.substr(2);
  }
  // At most 4 hex digits, so the value fits in 16 bits: "0x2F7A" gives 0x2F7A, while "12345" is
  // refused.
  const bool wellFormed = !digits.empty() && digits.size() <= 4 &&
                          digits.find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring::npos;
  const unsigned long value = wellFormed ? std::stoul(digits, nullptr, 16) : 0;
  // Malformed text and a zero id share this branch, so "0000" is rejected just like "zz".
  if (value == 0) {
    TLOG(2) << "INI value is not a 16-bit hexadecimal id: " << WideToAnsi(key) << "="
            << WideToAnsi(text);
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}
