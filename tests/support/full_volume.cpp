/*
 * Mounts a 64 KiB tmpfs on the folder and writes 4096-byte zero blocks into a filler file until a
 * write fails. Only ENOSPC counts as full, so any other end sets failure_ even though mounted_
 * stays true.
 */
#include "tests/support/full_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testsupport {

FullVolume::FullVolume(const std::string& mountPoint) : mountPoint_(mountPoint) {
  if (mount("tavix-full", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    failure_ = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  const std::string filler = mountPoint + "/.filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::vector<char> block(4096, 0);
  bool full = false;
  // An open that fails skips the loop, which leaves full false.
  while (fd >= 0) {
    if (write(fd, block.data(), block.size()) >= 0) continue;
    full = errno == ENOSPC;
    break;
  }
  if (fd >= 0) close(fd);
  if (!full) failure_ = "the volume could not be filled";
}

FullVolume::~FullVolume() {
  if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
