// The recorder's folders and files, and the free space of its recordings'
// volume.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::fs {
class FilePlace;
}

// %APPDATA%, created (one level) when missing.
std::string GetAppDataFolder();

// A path without a drive and root (or UNC root) is taken as relative to the
// program's folder.
std::wstring MakeAbsolutePath(const std::wstring& path);
void MakeAbsolutePath(std::wstring* path);
std::wstring MakeAbsolutePathFrom(const std::wstring& programFolder, const std::wstring& path);

bool PathExists(const std::wstring& path);
bool PathExists(const std::string& path);
bool CreateEmptyFile(const std::wstring& path);

// The folder of recordings (the INI key "RecorderPath", or the folder
// UseRecorderFolder could not write there), created when missing; "" when it
// cannot be created.
std::wstring GetRecorderFolderW();
std::string GetRecorderFolderA();
// The same folder's name alone: nothing on its drive is looked at, so it
// answers even when that drive does not.
std::string GetConfiguredRecorderFolderA();

// Why a recordings folder could not be written to the settings file.
enum class FolderNotStored {
  SettingsReadOnly,  // this user cannot write into the settings file's folder
  SettingsDiskFull,  // its volume has no room left
  Other,
};

// Makes the folder the recordings folder: written to the INI key
// "RecorderPath", and used until the program ends even when that write
// fails, so the user's choice holds for this run whatever the settings file
// allows. nullopt when it was written, else why it was not.
std::optional<FolderNotStored> UseRecorderFolder(const std::wstring& folder);

// Whether a folder the user answered may take the recordings folder: one the
// user may write into, and not the file system's root (the list of drives on
// Windows), where the recordings would be out of a user's reach.
bool CanHoldRecordingsFolder(const std::wstring& folder);

// Free space of the recordings folder's volume in GB, counting what this user
// may write; -1.0 when the folder cannot be used (logged).
double GetMyDiskFreeSpace();
// The same without a log record: the lines GetMyDiskFreeSpace would log
// for a failure are added to *failure, for a caller that asks again and
// again and logs only when the answer changes.
double QueryMyDiskFreeSpace(std::vector<std::string>* failure);
// The same for the volume a file being written is on, asked through the
// file: its folder is neither looked up nor made. The reason of a failure
// goes to *why too (when not null).
double QueryFreeSpaceOf(const platform::fs::FilePlace& file, std::vector<std::string>* failure,
                        std::error_code* why);

// converttools\ffmpeg.exe and the MQTT key folder, beside the program.
std::wstring GetConvertToolPath();
std::string GetMqttKeyFolder();
