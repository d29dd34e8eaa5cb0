// Paths as the Windows-era code writes them, mapped to this machine.
//
// Code above the layer builds paths with '\' and drive letters. Here:
//   - '\' and '/' both separate;
//   - a drive "X:" is the folder named by $TAVIX_DRIVE_X; an unmapped drive
//     does not exist;
//   - "\\server\share" (UNC) is not reachable and does not exist;
//   - a Linux absolute path ("/home/...") is taken as it is, since the layer
//     hands such paths up (%APPDATA%, the program folder).
// Narrow paths are in the system code page (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "tavix_platform_export.h"

namespace platform::fs {

// The Linux path for a Windows-form path; nullopt when it names a drive or
// share that does not exist here. A relative path stays relative.
TAVIX_PLATFORM_EXPORT std::optional<std::string> ToNativePath(const std::string& path);

// True for a path that needs no base: a drive with a root ("C:\x"), a UNC root
// ("\\srv\share") or a Linux absolute path. "\x" and "C:x" are not.
TAVIX_PLATFORM_EXPORT bool IsFullyQualified(const std::string& path);

// Joins base and relative with one '\'. Refuses (false, out untouched) an
// empty base, so an unknown folder never turns a name into a file at the root.
TAVIX_PLATFORM_EXPORT bool JoinPath(const std::string& base, const std::string& relative,
                                    std::string* out);

// The parent folder of a path in either form ("" when it has none).
TAVIX_PLATFORM_EXPORT std::string ParentPath(const std::string& path);

// The last element of a path in either form.
TAVIX_PLATFORM_EXPORT std::string FileName(const std::string& path);

enum class KnownFolder {
  AppData,         // %APPDATA%: $APPDATA, else $XDG_CONFIG_HOME, else ~/.config
  AllUsersProfile  // %ALLUSERSPROFILE%: $ALLUSERSPROFILE, else $XDG_STATE_HOME, else ~/.local/state
};

// The folder as a path usable by the code above; empty when none is known.
TAVIX_PLATFORM_EXPORT std::string GetKnownFolder(KnownFolder folder);

// The full path of the running program file (from /proc/self/exe).
TAVIX_PLATFORM_EXPORT std::string ProgramFilePath();

// Status of a path: false on an error or when nothing is there.
TAVIX_PLATFORM_EXPORT bool Exists(const std::string& path);
TAVIX_PLATFORM_EXPORT bool IsDirectory(const std::string& path);

// A folder in which the calling user may create files and folders; when it
// is not, *why (when not null) says why (EROFS for a read-only volume).
TAVIX_PLATFORM_EXPORT bool IsWritableDirectory(const std::string& path,
                                               std::error_code* why = nullptr);

// The root of the whole file system ("/", however written). Windows has no
// such folder: its nearest thing is the list of drives, which holds no files.
TAVIX_PLATFORM_EXPORT bool IsFileSystemRoot(const std::string& path);

// Creates the folder and its missing parents; true when it exists afterwards.
TAVIX_PLATFORM_EXPORT bool CreateDirectories(const std::string& path, std::error_code* error);

// Creates one level; true when it exists afterwards.
TAVIX_PLATFORM_EXPORT bool CreateDirectory(const std::string& path);

// Opens (creating when missing) and closes a file; true when the open succeeded.
TAVIX_PLATFORM_EXPORT bool TouchFile(const std::string& path);

TAVIX_PLATFORM_EXPORT bool RemoveFile(const std::string& path);

// Hands the folder's names to its drive: a file created, renamed or removed
// there is on the drive under its new name only once its folder is synced,
// as its bytes are once the file is. A file system that syncs no folder
// (EINVAL) keeps its names its own way, and that counts as synced. *error
// (when not null) says why not.
TAVIX_PLATFORM_EXPORT bool SyncFolder(const std::string& folder, std::error_code* error);

// Bytes in a regular file; nullopt when there is none at the path.
TAVIX_PLATFORM_EXPORT std::optional<std::uint64_t> FileSize(const std::string& path);

// Bytes the calling user may still write on the volume of a folder
// (root's reserve not counted); nullopt when the path is not a directory.
TAVIX_PLATFORM_EXPORT std::optional<std::uint64_t> FreeBytesAvailable(const std::string& folder);

// Writes the whole content to a temporary file beside the target and renames
// it over the target, so readers see the old or the new file, never a part.
TAVIX_PLATFORM_EXPORT bool WriteFileAtomically(const std::string& path, const std::string& content);

// Upper bounds for ReadWholeFile, one per kind of file; no genuine file of
// that kind comes near its bound.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 4u << 20;  // INI files, registry store
inline constexpr std::uint64_t kSystemFileMaxBytes = 4u << 20;    // /proc, /sys, /etc

// Reads a whole regular file of at most maxBytes (symbolic links followed);
// false when it cannot be read. A FIFO, a device, a folder or a larger file
// is refused without waiting for it, and the reason is logged once per file
// and reason, so callers fall back as for a missing file.
TAVIX_PLATFORM_EXPORT bool ReadWholeFile(const std::string& path, std::string* content,
                                         std::uint64_t maxBytes);

}  // namespace platform::fs
