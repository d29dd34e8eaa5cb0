// Whether a file being written is still the one its path names: a file whose
// folder was deleted, renamed, replaced by a link or unmounted lazily goes on
// taking writes, so only a look at the path tells that it is no longer there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::fs {

enum class FilePlaceState {
  AtPlace,  // the path leads to the file, through the folders it led through at first
  Deleted,  // no name of the file is left
  Moved,    // the file has a name, but not at its path: it, or a folder on the way, went
  Unknown,  // the path could not be looked at (the reason is given)
};

// What the file and every folder on the way to it were when the file was
// created (made by OutputFile::Place). It keeps a descriptor of its own, so
// any thread may look while another writes, and looking never follows a
// path that changed to the file.
class TAVIX_PLATFORM_EXPORT FilePlace {
 public:
  ~FilePlace();
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&& other) noexcept;
  FilePlace(const FilePlace&) = delete;
  FilePlace& operator=(const FilePlace&) = delete;

  // The path as the file was created at (either form).
  const std::string& Path() const { return path_; }

  // Sets *error (when not null) to the reason of an Unknown state.
  FilePlaceState Look(std::error_code* error) const;

  // Bytes the calling user may still write on the volume the file is on,
  // wherever that is now; nullopt when it cannot be asked, with the reason
  // in *error (when not null).
  std::optional<std::uint64_t> FreeBytes(std::error_code* error) const;

  // Hands what was written so far, with the file's length, to the drive,
  // and returns the file's bytes; nullopt with the reason in *error (when
  // not null). A removable drive's file system (exFAT through FUSE) records a
  // growing file's length only when the file is closed or synced: without
  // this, a drive pulled out mid-write keeps an empty file.
  std::optional<std::uint64_t> Sync(std::error_code* error) const;

 private:
  friend class OutputFile;
  // One element of the path, from the first below the root to the file.
  struct Step {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  FilePlace(int fd, std::string path, std::vector<Step> steps);

  int fd_ = -1;
  std::string path_;
  std::vector<Step> steps_;
};

// "at its place", "deleted", "moved", "unknown", for the log.
TAVIX_PLATFORM_EXPORT const char* FilePlaceStateName(FilePlaceState state);

}  // namespace platform::fs
