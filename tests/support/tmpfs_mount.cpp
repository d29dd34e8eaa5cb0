/*
 * Mounts a small tmpfs for a test and drives it into states where writes fail: Fill reserves
 * nearly all of its space in one file through FillFileSystem, Empty deletes that file, and
 * SetReadOnly remounts it. The mount is tried once in the constructor, and the destructor takes it
 * off only when that succeeded.
 */
#include "tests/support/tmpfs_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace testsupport {

off_t FillFileSystem(const std::string& filler) {
  const int fd = open(filler.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(filler).parent_path();
  const off_t size = static_cast<off_t>(std::filesystem::space(folder, error).available);
  off_t taken = 0;
  // Whatever the file system keeps for its own bookkeeping is not given:
  // each refused step is tried again at half its size.
  for (off_t step = size; step >= 4096;) {
    if (posix_fallocate(fd, taken, step) == 0) {
      taken += step;
    } else {
      step /= 2;
    }
  }
  close(fd);
  return taken;
}

TmpfsMount::TmpfsMount(const std::string& mountPoint, std::size_t bytes, bool readOnly)
    : mountPoint_(mountPoint), bytes_(bytes) {
  const unsigned long flags = readOnly ? MS_RDONLY : 0;
  if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", flags, Options().c_str()) != 0) {
    failure_ = "mounting a tmpfs is refused here: " + std::string(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH takes the mount off even while files in it are still open.
  if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
}

std::string TmpfsMount::Options() const {
  return "size=" + std::to_string(bytes_) + ",mode=0755";
}

bool TmpfsMount::Fill(std::size_t leaveFree) {
  const std::string filler = mountPoint_ + "/filler";
  const off_t taken = FillFileSystem(filler);
  if (leaveFree == 0) return taken > 0;
  // Truncating gives the tail back: with 65536 taken and 4096 to leave free, 61440 is kept; a
  // leaveFree at or above what was taken gives false.
  const off_t kept = taken - static_cast<off_t>(leaveFree);
  return kept > 0 && truncate(filler.c_str(), kept) == 0;
}

void TmpfsMount::Empty() { unlink((mountPoint_ + "/filler").c_str()); }

bool TmpfsMount::SetReadOnly(bool readOnly) {
  // The remount passes the same size option, so the limit stays as mounted.
  const unsigned long flags = readOnly ? MS_REMOUNT | MS_RDONLY : MS_REMOUNT;
  return mount("tmpfs", mountPoint_.c_str(), "tmpfs", flags, Options().c_str()) == 0;
}

}  // namespace testsupport
