#include "tests/support/loop_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/process/process.h"

namespace testsupport {

using namespace std::chrono_literals;

LoopVolume::LoopVolume(const std::string& mountPoint, const std::string& size)
    : mountPoint_(mountPoint) {
  const std::string image = imageFolder_.path() + "/volume.img";
  const auto made = platform::process::Run(
      "sh", {"-c", "truncate -s \"$1\" \"$0\" && mkfs.ext4 -q -m 0 -F \"$0\" 2>&1", image, size},
      120s);
  if (made.exitCode != 0) {
    failure_ = "no ext4 file system could be made: " + made.output;
    return;
  }
  const auto mounted = platform::process::Run("mount", {"-o", "loop", image, mountPoint}, 60s);
  if (mounted.exitCode != 0) {
    failure_ = "mounting is refused here: " + mounted.output;
    return;
  }
  mounted_ = true;
}

LoopVolume::~LoopVolume() {
  if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
}

bool LoopVolume::Fill() {
  const std::string filler = mountPoint_ + "/filler";
  const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::error_code error;
  off_t size = static_cast<off_t>(std::filesystem::space(mountPoint_, error).available);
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
  return taken > 0;
}

void LoopVolume::Empty() { std::filesystem::remove(mountPoint_ + "/filler"); }

bool LoopVolume::MakeReadOnly() {
  const auto remounted = platform::process::Run("mount", {"-o", "remount,ro", mountPoint_}, 60s);
  if (remounted.exitCode != 0) failure_ = "remounting read-only is refused here: " + remounted.output;
  return remounted.exitCode == 0;
}

bool LoopVolume::Detach() {
  if (!mounted_ || umount2(mountPoint_.c_str(), MNT_DETACH) != 0) return false;
  mounted_ = false;
  return true;
}

}  // namespace testsupport
