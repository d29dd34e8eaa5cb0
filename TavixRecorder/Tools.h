// Settings, paths and text helpers the recorder's components call directly.
//
// Narrow strings are in the system code page unless a name says UTF-8; wide
// strings hold INI, registry and device texts.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/registry/registry.h"

// Conversions: the returning form gives "" on failure.
bool WideToAnsi(const std::wstring& in, std::string& out);
std::string WideToAnsi(const std::wstring& in);
bool WideToUtf8(const std::wstring& in, std::string& out);
std::string WideToUtf8(const std::wstring& in);
bool AnsiToWide(const std::string& in, std::wstring& out);
std::wstring AnsiToWide(const std::string& in);
bool Utf8ToWide(const std::string& in, std::wstring& out);
std::wstring Utf8ToWide(const std::string& in);
bool AnsiToUtf8(const std::string& in, std::string& out);
std::string AnsiToUtf8(const std::string& in);
bool Utf8ToAnsi(const std::string& in, std::string& out);
std::string Utf8ToAnsi(const std::string& in);

// Registry reads; the output is left alone on failure.
using RegRoot = platform::registry::Root;
bool ReadRegDword(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                  std::uint32_t* value);
bool ReadRegString(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                   std::wstring* value);

// %APPDATA%, created (one level) when missing.
std::string GetAppDataFolder();
// %APPDATA%\Kovalo\TavixRecorder\TavixRecorder.ini
std::string GetIniFilePath();

// A path without a drive and root (or UNC root) is taken as relative to the
// program's folder.
std::wstring MakeAbsolutePath(const std::wstring& path);
void MakeAbsolutePath(std::wstring* path);
std::wstring MakeAbsolutePathFrom(const std::wstring& programFolder, const std::wstring& path);

bool PathExists(const std::wstring& path);
bool PathExists(const std::string& path);
bool CreateEmptyFile(const std::wstring& path);

bool ReadIniString(const std::wstring& iniPath, const std::wstring& section,
                   const std::wstring& key, std::wstring* value);
bool WriteIniString(const std::wstring& iniPath, const std::wstring& section,
                    const std::wstring& key, const std::wstring& value);

// The folder of recordings: the INI key "RecorderPath" (written with the
// default "d:\TavixRecorder" when absent), created when missing; "" when it
// cannot be created.
std::wstring GetRecorderFolderW();
std::string GetRecorderFolderA();
std::wstring ReadRecorderFolderPathFromIni();
bool WriteRecorderFolderPathToIni(const std::wstring& folder);

// Free space of the recordings folder's volume in GB, counting what this user
// may write; -1.0 when the folder cannot be used.
double GetMyDiskFreeSpace();

// "2021-08-19_07-06-56" for now, in local time.
std::string GetLocalTimeString();
std::string FormatLocalTime(const std::tm& time);

// converttools\ffmpeg.exe and the MQTT key folder, beside the program.
std::wstring GetConvertToolPath();
std::string GetMqttKeyFolder();

// The default of every INI read: a result equal to it means "absent".
extern const wchar_t kAbsentKeyMarker[];
