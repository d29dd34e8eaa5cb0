// The recorder's INI and registry settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

// Registry reads; the output is left alone on failure.
using RegRoot = platform::registry::Root;
bool ReadRegDword(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                  std::uint32_t* value);
bool ReadRegString(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                   std::wstring* value);

// %APPDATA%\Kovalo\TavixRecorder\TavixRecorder.ini
std::string GetIniFilePath();

// A relative INI path is taken from the program's folder; writing creates
// the file (and its folders) when missing. A value holding a NUL character
// reads as absent (logged).
bool ReadIniString(const std::wstring& iniPath, const std::wstring& section,
                   const std::wstring& key, std::wstring* value);
bool WriteIniString(const std::wstring& iniPath, const std::wstring& section,
                    const std::wstring& key, const std::wstring& value);

// The INI key "RecorderPath", written with the default "d:\TavixRecorder"
// when absent.
std::wstring ReadRecorderFolderPathFromIni();
bool WriteRecorderFolderPathToIni(const std::wstring& folder);

// The INI key "DetailLog": "1" asks for the detail records in the log (off
// when absent or anything else).
bool ReadDetailLogFromIni();

// The INI key "SkipPictures": "0" makes the encoder encode a repeated screen
// image like any other instead of writing a skip picture; on when absent.
bool ReadSkipPicturesFromIni();

// The folders (narrow, as the recordings folder is named) of recordings that
// ended because their drive failed, oldest first, in the INI keys
// "FailedDriveFolder1" to "FailedDriveFolder4": what such a recording left on
// its drive is looked for at each start until the folder is found without
// any, whatever recordings folder is chosen meanwhile. Adding a folder
// already named changes nothing; a fifth drops the oldest. False when the
// settings could not be written.
std::vector<std::string> ReadFailedDriveFoldersFromIni();
bool AddFailedDriveFolderToIni(const std::string& folder);
bool RemoveFailedDriveFolderFromIni(const std::string& folder);

// A whole number written as decimal digits only, between least and most
// (at most as many digits as most has); nullopt for anything else. strtol
// would stop at the first other character (an embedded NUL too) and take
// the digits before it.
std::optional<long> ParseWholeDecimal(const std::string& text, long least, long most);

// The INI key "RecordingBufferMB": how many MB (millions of bytes) of a
// recording may wait in memory for a slow or pausing drive, 1 to 1024;
// nullopt when absent, and when malformed (logged): the default then.
std::optional<std::size_t> ReadRecordingBufferMBFromIni();

// A 16-bit id under "TavixRecorder", written in hexadecimal ("0x2F7A" or
// "2f7a"); nullopt when absent, and when malformed or 0 (logged).
std::optional<std::uint16_t> ReadHexIdFromIni(const std::wstring& key);

// The default of every INI read: a result equal to it means "absent".
extern const wchar_t kAbsentKeyMarker[];
