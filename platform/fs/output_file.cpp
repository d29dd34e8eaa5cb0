#include "platform/fs/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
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
constexpr char kTrialFilePrefix[] = ".tavix_trial_";

bool WriteAll(int fd, const char* bytes, std::size_t size, std::error_code* error) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(error, n < 0 ? LastError() : std::make_error_code(std::errc::io_error));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::atomic<bool> g_namelessTrialFiles{true};

// The trial in a file without a name, where the folder's file system makes
// such: nothing is left in the folder whenever the program ends. Nothing
// when it makes none (many FUSE file systems).
std::optional<bool> TakeNamelessFile(const std::string& nativeFolder, std::error_code* why) {
#ifdef O_TMPFILE
  if (!g_namelessTrialFiles) return std::nullopt;
  const int fd = open(nativeFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int reason = errno;
    // EISDIR: a kernel that knows no such files.
    if (reason == EOPNOTSUPP || reason == EISDIR || reason == EINVAL || reason == ENOSYS) {
      return std::nullopt;
    }
    SetError(why, std::error_code(reason, std::generic_category()));
    return false;
  }
  const std::vector<char> bytes(kTrialFileBytes, '\0');
  std::error_code error;
  bool taken = WriteAll(fd, bytes.data(), bytes.size(), &error);
  if (close(fd) != 0 && errno != EINTR && taken) {
    error = LastError();
    taken = false;
  }
  if (!taken) SetError(why, error);
  return taken;
#else
  (void)nativeFolder;
  (void)why;
  return std::nullopt;
#endif
}

// The process a trial file's name tells: ".tavix_trial_<pid>.tmp", or with
// "_<n>" before the extension when that name was taken.
std::optional<pid_t> TrialFileOwner(const std::string& name) {
  const std::string prefix = kTrialFilePrefix;
  const std::string extension = kTrialFileExtension;
  if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return std::nullopt;
  }
  std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
  const std::size_t numbered = middle.find('_');
  if (numbered != std::string::npos) {
    const std::string number = middle.substr(numbered + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    middle.resize(numbered);
  }
  if (middle.empty() || middle.size() > 9 || middle.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::atoi(middle.c_str()));
}

// Trial files that a program ended in the middle of its trial left behind:
// removed when the process their name tells is gone. Only plain files are
// removed, from the very folder listed.
void RemoveTrialFilesOfEndedPrograms(const std::string& nativeFolder) {
  DIR* folder = opendir(nativeFolder.c_str());
  if (folder == nullptr) return;
  const int folderFd = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    const auto owner = TrialFileOwner(entry->d_name);
    if (!owner || *owner == getpid()) continue;
    if (*owner > 0 && (kill(*owner, 0) == 0 || errno != ESRCH)) continue;
    struct stat status {};
    if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    unlinkat(folderFd, entry->d_name, 0);
  }
  closedir(folder);
}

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
  return WriteAll(fd_, static_cast<const char*>(data), size, error);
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

void SetNamelessTrialFilesForTesting(bool allowed) { g_namelessTrialFiles = allowed; }

bool FolderTakesNewFile(const std::string& folder, std::error_code* why) {
  const auto nativeFolder = NativeOrError(folder, why);
  if (!nativeFolder) return false;
  if (const auto nameless = TakeNamelessFile(*nativeFolder, why)) return *nameless;
  RemoveTrialFilesOfEndedPrograms(*nativeFolder);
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
