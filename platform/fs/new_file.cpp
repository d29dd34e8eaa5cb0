/*
 * Creates files that are always new, and renames them without replacing anything, moving on to a
 * numbered free name when a name is taken. PlaceUnderFreeName walks the candidates NumberedPath
 * gives and hands each to a callback, CreateNewFile or RenameNoReplace. It stops at the first
 * success, or at any error other than a taken name. RenameNoReplace falls back from renameat2 to a
 * hard link and then to a checked plain rename, as far as the file system allows. HeldNewFile ties
 * these together: Create records the new file's device and inode, and StillAtItsPath compares them
 * before MoveToFreeName or Remove touches the name.
 */
#include "platform/fs/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <utility>

#include "platform/fs/error_reporting.h"
#include "platform/fs/paths.h"

namespace platform::fs {
namespace {

using detail::LastError;
using detail::NativeOrError;
using detail::SetError;

// An end longer than text never matches, so the subtraction cannot wrap around.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Only a taken name lets PlaceUnderFreeName go on to the next candidate.
bool IsTaken(const std::error_code& error) {
  return error == std::errc::file_exists;
}

// Set by SetRefusedRenamesForTesting and read on every rename; atomic, as they may be set and read
// from different threads.
std::atomic<bool> refuseNoReplaceFlag{false};
std::atomic<bool> refuseHardLinks{false};

// While a test plays a file system without the flag, this fails with EINVAL, so the fallbacks in
// RenameNoReplace run on any real file system.
int RenameWithoutReplacing(const char* from, const char* to) {
  if (refuseNoReplaceFlag) {
    errno = EINVAL;
    return -1;
  }
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// While a test plays a file system that takes no links, this fails with EPERM.
int HardLink(const char* from, const char* to) {
  if (refuseHardLinks) {
    errno = EPERM;
    return -1;
  }
  return link(from, to);
}

// The errors for a rename flag or call the file system does not offer, as opposed to a real
// failure such as EEXIST.
bool Refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// For a file system with neither the flag nor links (FAT, exFAT): a name
// seen free just before the rename is free enough, as only this program
// makes files in its folders, and no link can be put at the name there.
int RenameOntoFreeName(const char* from, const char* to) {
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  // lstat failed for a reason other than a missing name; its errno is kept and nothing is renamed.
  if (errno != ENOENT) return -1;
  return rename(from, to);
}

}  // namespace

NumberedStem SplitNumberedStem(const std::string& stem) {
  // The last underscore or separator decides: in "dir_5/a" it is the slash, so a number in a
  // folder's name is never taken as the file's.
  const std::size_t underscore = stem.find_last_of("_\\/");
  if (underscore == std::string::npos || stem[underscore] != '_') return {stem, 1};
  const std::string digits = stem.substr(underscore + 1);
  // Nine digits always fit; a longer or zero-led number is part of the name.
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return {stem, 1};
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {stem, 1};
  }
  // At most nine digits, so stoul neither throws nor overflows an unsigned here.
  const unsigned number = static_cast<unsigned>(std::stoul(digits));
  // A leading zero already rules out "_0", and this rules out "_1", so "a_1" stays a name of its
  // own and counting starts from 1.
  if (number < 2) return {stem, 1};
  return {stem.substr(0, underscore), number};
}

// Example: "a.ts" with ".ts" at step 1 splits stem "a" into {"a", 1} and gives "a_2.ts"; "a_2.ts"
// at step 1 gives "a_3.ts". A path that does not end in extension is numbered whole.
std::string NumberedPath(const std::string& path, const std::string& extension, unsigned step) {
  if (step == 0) return path;
  const bool hasExtension = EndsWith(path, extension);
  const std::string stem = hasExtension ? path.substr(0, path.size() - extension.size()) : path;
  const NumberedStem split = SplitNumberedStem(stem);
  return split.base + "_" + std::to_string(split.number + step) +
         (hasExtension ? extension : std::string());
}

std::optional<std::string> PlaceUnderFreeName(const std::string& path,
                                              const std::string& extension,
                                              const PlaceAtName& place, std::error_code* error) {
  // Keeps the last candidate's reason: EEXIST when all kFreeNameTries names were taken.
  std::error_code last;
  for (unsigned step = 0; step < kFreeNameTries; ++step) {
    const std::string candidate = NumberedPath(path, extension, step);
    last.clear();
    if (place(candidate, &last)) return candidate;
    // Any other reason ends the search at once, and it is the reason reported.
    if (!IsTaken(last)) break;
  }
  SetError(error, last);
  return std::nullopt;
}

int CreateNewFile(const std::string& path, std::error_code* error) {
  const auto native = NativeOrError(path, error);
  if (!native) return -1;
  // O_EXCL alone already refuses a link at the name, dangling or not, and a
  // FIFO without waiting for it; O_NOFOLLOW says so where a reader looks.
  const int fd = open(native->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) SetError(error, LastError());
  return fd;
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::error_code* error) {
  const auto nativeFrom = NativeOrError(from, error);
  const auto nativeTo = NativeOrError(to, error);
  if (!nativeFrom || !nativeTo) return false;
  // renameat2 with RENAME_NOREPLACE checks the target and renames in one step.
  if (RenameWithoutReplacing(nativeFrom->c_str(), nativeTo->c_str()) == 0) return true;
  if (!Refused(errno)) {
    SetError(error, LastError());
    return false;
  }
  // A hard link never replaces either.
  if (HardLink(nativeFrom->c_str(), nativeTo->c_str()) == 0) {
    // The link gave the file its new name; removing the old name completes the move.
    unlink(nativeFrom->c_str());
    return true;
  }
  // EPERM is let through: it is what the test switch gives for a file system without links, and
  // the last fallback follows.
  if (errno != EPERM && !Refused(errno)) {
    SetError(error, LastError());
    return false;
  }
  // Its EEXIST for a taken name keeps the search in PlaceUnderFreeName going, as the other two
  // steps' EEXIST does.
  if (RenameOntoFreeName(nativeFrom->c_str(), nativeTo->c_str()) == 0) return true;
  SetError(error, LastError());
  return false;
}

void SetRefusedRenamesForTesting(RefusedRenames refused) {
  refuseNoReplaceFlag = refused.noReplaceFlag;
  refuseHardLinks = refused.hardLinks;
}

HeldNewFile::~HeldNewFile() { Close(); }

void HeldNewFile::Close() {
  // exchange hands the descriptor to only one caller, so Close and Abandon on different threads
  // never close it twice.
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  struct stat last;
  // The size is noted before the close, so StillAtItsPath can tell this file from a later one
  // given the same inode number.
  if (fstat(fd, &last) == 0) {
    closedSize_ = static_cast<std::uint64_t>(last.st_size);
    closedSizeKnown_ = true;
  }
  close(fd);
}

// The descriptor stays open in the process; fd_ forgets it, so no later Close waits on the drive.
void HeldNewFile::Abandon() { fd_.exchange(-1); }

bool HeldNewFile::Create(const std::string& path, const std::string& extension,
                         std::error_code* error) {
  // A descriptor still held from an earlier Create is closed first rather than lost.
  Close();
  const auto placed = PlaceUnderFreeName(
      path, extension,
      [this](const std::string& candidate, std::error_code* placeError) {
        // Each try stores its result, so after a failed search fd_ is -1.
        fd_ = CreateNewFile(candidate, placeError);
        return fd_ >= 0;
      },
      error);
  if (!placed) return false;
  path_ = *placed;
  // A size from an earlier close belongs to a file no longer held.
  closedSizeKnown_ = false;
  struct stat made;
  // Identity is taken from the open descriptor, not the path, so it is this very file's.
  if (fstat(fd_, &made) == 0) {
    device_ = made.st_dev;
    inode_ = made.st_ino;
  }
  return true;
}

std::string HeldNewFile::NameForChild() const {
  // Names the descriptor by its number; /proc/self resolves in whichever process opens the name,
  // so it reaches this file where that number is open on it.
  return "/proc/self/fd/" + std::to_string(fd_.load());
}

std::optional<std::uint64_t> HeldNewFile::Size() const {
  struct stat st;
  // fd_ is read once, so the check and fstat use the same number.
  const int fd = fd_;
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool HeldNewFile::Sync(std::error_code* error) const { return detail::SyncDescriptor(fd_, error); }

bool HeldNewFile::StillAtItsPath() const {
  const auto native = detail::NativeForCall(path_, "a look at a file's path");
  // With no identity recorded (both zero) there is nothing to compare, so the name is not taken to
  // hold this file.
  if (!native || (device_ == 0 && inode_ == 0)) return false;
  const int fd = fd_;
  struct stat held;
  // An open file removed by someone else may have its inode number reused.
  if (fd >= 0 && (fstat(fd, &held) != 0 || held.st_nlink == 0)) return false;
  struct stat named;
  // lstat, not stat: a link at the name, even one leading to this file, does not count as the file
  // being there.
  if (lstat(native->c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      static_cast<std::uint64_t>(named.st_dev) != device_ ||
      static_cast<std::uint64_t>(named.st_ino) != inode_) {
    return false;
  }
  // Open and matching is enough: the held file still has a name, so its inode number cannot have
  // gone to another file.
  if (fd >= 0) return true;
  // Closed, and so never written since.
  return closedSizeKnown_ && static_cast<std::uint64_t>(named.st_size) == closedSize_;
}

std::optional<std::string> HeldNewFile::MoveToFreeName(const std::string& target,
                                                       const std::string& extension,
                                                       std::error_code* error) {
  // A rename moves whatever is at path_, so the name is first checked to still hold this file;
  // ENOENT otherwise.
  if (!StillAtItsPath()) {
    SetError(error, std::make_error_code(std::errc::no_such_file_or_directory));
    return std::nullopt;
  }
  const auto placed = PlaceUnderFreeName(
      target, extension,
      [this](const std::string& candidate, std::error_code* placeError) {
        return RenameNoReplace(path_, candidate, placeError);
      },
      error);
  // From here on, StillAtItsPath and Remove look at the new name.
  if (placed) path_ = *placed;
  return placed;
}

bool HeldNewFile::Remove() {
  // Nothing is unlinked unless the name still holds this file; the result is false in that case
  // too.
  return StillAtItsPath() && RemoveFile(path_);
}

}  // namespace platform::fs
