#include "platform/fs/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/error_reporting.h"
#include "platform/fs/new_file.h"

namespace platform::fs {
namespace {

using detail::LastError;
using detail::SetError;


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

}  // namespace platform::fs
