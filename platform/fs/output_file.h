// A file written from its start to its end by one thread, as a recording is,
// with the reason of every failure: a full volume is told apart from other
// write errors, and the reason's text is the system's own (strerror).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fs/file_place.h"
#include "tavix_platform_export.h"

namespace platform::fs {

// Each call that may fail sets *error to the reason when error is not null.
class TAVIX_PLATFORM_EXPORT OutputFile {
 public:
  OutputFile() = default;
  // Closes a file still open; a failure then goes unreported.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file new (the path in either form); anything already at the
  // path, a link included, fails with EEXIST and is left as it is.
  bool Open(const std::string& path, std::error_code* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes every byte or fails; nothing is held back in a buffer, so a full
  // volume shows on the write that met it.
  bool Write(const void* data, std::size_t size, std::error_code* error);
  // False when the last bytes did not reach the volume.
  bool Close(std::error_code* error);
  // The open file and the folders on its path (the one it was opened at),
  // for looks from any thread at whether it is still there.
  std::optional<FilePlace> Place(const std::string& path, std::error_code* error) const;

 private:
  int fd_ = -1;
};

// The volume, or the user's share of it, has no room left.
TAVIX_PLATFORM_EXPORT bool IsDiskFull(const std::error_code& error);

// The volume no longer answers: its drive was pulled out, or the program
// of its file system ended (ENOTCONN, ECONNABORTED, ENODEV, ENXIO, EIO).
TAVIX_PLATFORM_EXPORT bool IsDriveGone(const std::error_code& error);

// The folder takes no new files from this user: a read-only volume, or no
// permission; trying again does not help.
TAVIX_PLATFORM_EXPORT bool IsNotWritable(const std::error_code& error);

// A sync refused because the file cannot be synced at all (a file system
// or a special file without syncs): no failure of the drive.
TAVIX_PLATFORM_EXPORT bool IsSyncUnsupported(const std::error_code& error);

// A failure to make or write a new file in a folder that says its drive
// takes none: read-only, no permission, gone or failing, whatever the error.
// Not a full volume, a folder that is not there, a name that is taken, nor
// the program short of descriptors or memory.
TAVIX_PLATFORM_EXPORT bool IsRefusingNewFiles(const std::error_code& error);

// Whether the folder really takes a file: a small file is created new
// (never through a link, under a name of its own), written, closed and
// removed again. A drive whose device fails may still let the folder be
// looked at and written to on paper; only a file made there tells. Nothing
// is synced: the look must not wait on a slow drive. *why (when not null)
// says why not.
//
// Where the file system makes files without a name, the trial file has none,
// so a program ended during the trial leaves nothing; elsewhere trial files
// that ended programs left in the folder are removed first.
TAVIX_PLATFORM_EXPORT bool FolderTakesNewFile(const std::string& folder, std::error_code* why);

// Tests: trials as on a file system that makes no files without a name.
TAVIX_PLATFORM_EXPORT void SetNamelessTrialFilesForTesting(bool allowed);

}  // namespace platform::fs
