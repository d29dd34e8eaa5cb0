#include "platform/fs/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/error_reporting.h"
#include "platform/fs/new_file.h"
#include "platform/fs/paths.h"

namespace platform::fs {
namespace {

using detail::LastError;
using detail::NativeOrError;
using detail::SetError;

// As much as a recording's first writes: enough for a file system to give
// the file room of its own on the drive, not only a name.
constexpr std::size_t kTrialFileBytes = 64 * 1024;
constexpr char kTrialFileExtension[] = ".tmp";

bool IsErrno(const std::error_code& error) {
  return error.category() == std::generic_category() ||
         error.category() == std::system_category();
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool OutputFile::Open(const std::string& path, std::error_code* error) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  fd_ = CreateNewFile(path, error);
  return fd_ >= 0;
}

bool OutputFile::Write(const void* data, std::size_t size, std::error_code* error) {
  if (fd_ < 0) {
    SetError(error, std::make_error_code(std::errc::bad_file_descriptor));
    return false;
  }
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd_, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, LastError());
      return false;
    }
    if (n == 0) {
      SetError(error, std::make_error_code(std::errc::io_error));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Close(std::error_code* error) {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  // Network file systems may report a failed write only here.
  if (close(fd) != 0 && errno != EINTR) {
    SetError(error, LastError());
    return false;
  }
  return true;
}

bool IsDiskFull(const std::error_code& error) {
  return IsErrno(error) && (error.value() == ENOSPC || error.value() == EDQUOT);
}

bool IsDriveGone(const std::error_code& error) {
  // ECONNABORTED: a FUSE call under way when its program ended.
  return IsErrno(error) && (error.value() == ENOTCONN || error.value() == ECONNABORTED ||
                            error.value() == ENODEV || error.value() == ENXIO ||
                            error.value() == EIO);
}

bool IsNotWritable(const std::error_code& error) {
  return IsErrno(error) &&
         (error.value() == EROFS || error.value() == EACCES || error.value() == EPERM);
}

bool IsSyncUnsupported(const std::error_code& error) {
  if (!IsErrno(error)) return false;
  switch (error.value()) {
    case EINVAL:
    case EROFS:
    case ENOSYS:
    case ENOTSUP:
      return true;
    default:
      return false;
  }
}

bool IsRefusingNewFiles(const std::error_code& error) {
  if (!IsErrno(error) || !error || IsDiskFull(error)) return false;
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
    case EEXIST:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return false;
    default:
      return true;
  }
}

bool FolderTakesNewFile(const std::string& folder, std::error_code* why) {
  std::string named;
  if (!JoinPath(folder, ".tavix_trial_" + std::to_string(getpid()) + kTrialFileExtension,
                &named)) {
    SetError(why, std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  OutputFile file;
  std::error_code error;
  const auto placed = PlaceUnderFreeName(
      named, kTrialFileExtension,
      [&file](const std::string& candidate, std::error_code* openError) {
        return file.Open(candidate, openError);
      },
      &error);
  if (!placed) {
    SetError(why, error);
    return false;
  }
  // Taken before anything else can happen at the name: only this very file
  // is ever removed.
  const auto place = file.Place(*placed, &error);
  const std::vector<char> bytes(kTrialFileBytes, '\0');
  bool taken = place && file.Write(bytes.data(), bytes.size(), &error);
  // A FUSE drive may report a failed write only when the file is closed.
  if (!file.Close(taken ? &error : nullptr)) taken = false;
  const auto native = NativeOrError(*placed, nullptr);
  if (place && native && place->Look(nullptr) == FilePlaceState::AtPlace) {
    if (unlink(native->c_str()) != 0 && taken) {
      error = LastError();
      taken = false;
    }
  }
  if (!taken) SetError(why, error);
  return taken;
}

}  // namespace platform::fs
