/*
 * When an output file is placed, records the device and inode of each folder on its absolute path
 * and of the file itself, together with a descriptor of its own. Look later compares each path
 * element, found with lstat, against that record, and checks the descriptor's link count, to tell
 * whether the file still sits where it was written, was deleted or was moved. FreeBytes and Sync
 * act through the descriptor, so they reach the file wherever it now is.
 */
#include "platform/fs/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/fs/error_reporting.h"
#include "platform/fs/output_file.h"
#include "platform/fs/paths.h"

namespace platform::fs {
namespace {

using detail::LastError;
using detail::NativeOrError;
using detail::SetError;


}  // namespace

// Takes ownership of fd; the destructor closes it.
FilePlace::FilePlace(int fd, std::string path, std::vector<Step> steps)
    : fd_(fd), path_(std::move(path)), steps_(std::move(steps)) {}

FilePlace::~FilePlace() {
  if (fd_ >= 0) close(fd_);
}

// The moved-from object is left with -1, so its destructor closes nothing.
FilePlace::FilePlace(FilePlace&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      steps_(std::move(other.steps_)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    steps_ = std::move(other.steps_);
  }
  return *this;
}

FilePlaceState FilePlace::Look(std::error_code* error) const {
  // Only runs the drive-call check on the path before the lstat calls below reach its drive.
  detail::NativeForCall(path_, "a look at a file's place");
  struct stat file;
  if (fd_ < 0 || fstat(fd_, &file) != 0) {
    SetError(error, fd_ < 0 ? std::make_error_code(std::errc::bad_file_descriptor) : LastError());
    return FilePlaceState::Unknown;
  }
  // No links left means no name leads to the file any more.
  if (file.st_nlink == 0) return FilePlaceState::Deleted;
  // Each element is looked at itself, a link as a link: a folder renamed,
  // or replaced by a link to where it went, is no longer the one the file
  // was created in, even where the whole path still leads to the file.
  for (const Step& step : steps_) {
    struct stat now;
    if (lstat(step.path.c_str(), &now) != 0) {
      // These errors mean the recorded path no longer leads through this element; any other error
      // leaves the state unknown.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return FilePlaceState::Moved;
      SetError(error, LastError());
      return FilePlaceState::Unknown;
    }
    // The last step holds the written file's own identity, so another file now at the same path
    // reads as moved.
    if (now.st_dev != step.device || now.st_ino != step.inode) return FilePlaceState::Moved;
  }
  return FilePlaceState::AtPlace;
}

std::optional<std::uint64_t> FilePlace::FreeBytes(std::error_code* error) const {
  struct statvfs vfs;
  if (fd_ < 0 || fstatvfs(fd_, &vfs) != 0) {
    SetError(error, fd_ < 0 ? std::make_error_code(std::errc::bad_file_descriptor) : LastError());
    return std::nullopt;
  }
  // Blocks free to unprivileged users, times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::optional<std::uint64_t> FilePlace::Sync(std::error_code* error) const {
  if (!detail::SyncDescriptor(fd_, error)) return std::nullopt;
  struct stat file;
  if (fstat(fd_, &file) != 0) {
    SetError(error, LastError());
    return std::nullopt;
  }
  // After the sync the file's size is returned, as the amount now handed to the drive.
  return static_cast<std::uint64_t>(file.st_size);
}

const char* FilePlaceStateName(FilePlaceState state) {
  switch (state) {
    case FilePlaceState::AtPlace:
      return "at its place";
    case FilePlaceState::Deleted:
      return "deleted";
    case FilePlaceState::Moved:
      return "moved";
    case FilePlaceState::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::optional<FilePlace> OutputFile::Place(const std::string& path, std::error_code* error) const {
  if (fd_ < 0) {
    SetError(error, std::make_error_code(std::errc::bad_file_descriptor));
    return std::nullopt;
  }
  const auto native = NativeOrError(path, error);
  if (!native) return std::nullopt;
  std::error_code absoluteError;
  // Made absolute against the current folder, lexically; no link is resolved here.
  const std::filesystem::path absolute = std::filesystem::absolute(*native, absoluteError);
  if (absoluteError) {
    SetError(error, absoluteError);
    return std::nullopt;
  }
  struct stat file;
  if (fstat(fd_, &file) != 0) {
    SetError(error, LastError());
    return std::nullopt;
  }
  std::vector<FilePlace::Step> steps;
  // For "/home/u/out.txt" the steps are "/home" and "/home/u" from lstat, then the file with the
  // descriptor's device and inode. The root itself is never a step.
  std::filesystem::path reached = absolute.root_path();
  const std::filesystem::path relative = absolute.relative_path();
  for (auto element = relative.begin(); element != relative.end(); ++element) {
    reached /= *element;
    if (std::next(element) == relative.end()) {
      // The file is the one written, whatever the path shows now.
      steps.push_back({reached.string(), file.st_dev, file.st_ino});
      break;
    }
    struct stat folder;
    if (lstat(reached.c_str(), &folder) != 0) {
      SetError(error, LastError());
      return std::nullopt;
    }
    steps.push_back({reached.string(), folder.st_dev, folder.st_ino});
  }
  // A duplicate closed on exec gives the FilePlace a descriptor of its own, which stays valid
  // after this OutputFile closes its own and is not inherited by child programs.
  const int own = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    SetError(error, LastError());
    return std::nullopt;
  }
  return FilePlace(own, path, std::move(steps));
}

}  // namespace platform::fs
