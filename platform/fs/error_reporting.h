// How the file helpers of this folder hand a failure's reason to callers that
// may not want it. Internal to the platform library.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fs/drive_call_check.h"
#include "platform/fs/paths.h"

namespace platform::fs::detail {

// The reason errno holds now.
inline std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Stores the reason where the caller asked for one.
inline void SetError(std::error_code* error, std::error_code value) {
  if (error != nullptr) *error = value;
}

// The path in this system's form; nullopt, with "no such file or
// directory", for a path that names nothing here (a drive with no folder).
inline std::optional<std::string> NativeOrError(const std::string& path, std::error_code* error) {
  auto native = ToNativePath(path);
  if (!native || native->empty()) {
    SetError(error, std::make_error_code(std::errc::no_such_file_or_directory));
    return std::nullopt;
  }
  CheckDriveCall(*native, "a file call");
  return native;
}

// The path in this system's form, for a call about to reach its drive.
inline std::optional<std::string> NativeForCall(const std::string& path, const char* what) {
  auto native = ToNativePath(path);
  if (native && !native->empty()) CheckDriveCall(*native, what);
  return native;
}

// Hands what the descriptor's file (or folder) holds to its drive; a sync
// cut short by a signal is asked again, as it may not have reached the drive.
inline bool SyncDescriptor(int fd, std::error_code* error) {
  if (fd < 0) {
    SetError(error, std::make_error_code(std::errc::bad_file_descriptor));
    return false;
  }
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) SetError(error, LastError());
  return result == 0;
}

}  // namespace platform::fs::detail
