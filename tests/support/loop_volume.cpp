/*
 * Builds volumes with command-line tools run through platform::process::Run, each with a time
 * limit: truncate and mkfs make a sparse image, mount -o loop attaches ext4, and losetup followed
 * by a FUSE program serves the other file systems. Failures are kept as text in failure_ rather
 * than thrown, and mounted_ tells the destructors whether there is anything to unmount.
 */
#include "tests/support/loop_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/process/process.h"
#include "tests/support/tmpfs_mount.h"

namespace testsupport {

using namespace std::chrono_literals;

std::string MakeFileSystemImage(const std::string& image, const std::string& size,
                                std::vector<std::string> format) {
  const auto sized = platform::process::Run("truncate", {"-s", size, image}, 60s);
  if (sized.exitCode != 0) return "no image file could be made: " + sized.output;
  // The first word of format is the program, the rest its options, and the image is appended last:
  // {"mkfs.ext4", "-q", "-m", "0", "-F"} runs mkfs.ext4 -q -m 0 -F image.
  const std::string program = format.front();
  format.erase(format.begin());
  format.push_back(image);
  const auto made = platform::process::Run(program, format, 120s);
  if (made.exitCode != 0) return "no file system could be made by " + program + ": " + made.output;
  return {};
}

LoopVolume::LoopVolume(const std::string& mountPoint, const std::string& size)
    : mountPoint_(mountPoint) {
  const std::string image = imageFolder_.path() + "/volume.img";
  // -m 0 reserves no blocks for root, so Fill can take every block; -F formats a plain file
  // without asking.
  failure_ = MakeFileSystemImage(image, size, {"mkfs.ext4", "-q", "-m", "0", "-F"});
  if (!failure_.empty()) return;
  const auto mounted = platform::process::Run("mount", {"-o", "loop", image, mountPoint}, 60s);
  if (mounted.exitCode != 0) {
    failure_ = "mounting is refused here: " + mounted.output;
    return;
  }
  mounted_ = true;
}

LoopVolume::~LoopVolume() {
  // MNT_DETACH unmounts even while files on the volume are still open.
  if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
}

// True only when FillFileSystem reports more than zero.
bool LoopVolume::Fill() { return FillFileSystem(mountPoint_ + "/filler") > 0; }

// A missing filler is not an error, but any other failure to remove it throws.
void LoopVolume::Empty() { std::filesystem::remove(mountPoint_ + "/filler"); }

bool LoopVolume::MakeReadOnly() {
  const auto remounted = platform::process::Run("mount", {"-o", "remount,ro", mountPoint_}, 60s);
  if (remounted.exitCode != 0) failure_ = "remounting read-only is refused here: " + remounted.output;
  return remounted.exitCode == 0;
}

bool LoopVolume::CopyImage(const std::string& copy) const {
  const auto copied = platform::process::Run(
      "cp", {"--sparse=always", imageFolder_.path() + "/volume.img", copy}, 120s);
  return copied.exitCode == 0;
}

ImageMount::ImageMount(const std::string& image, ImageFileSystem fileSystem,
                       const std::string& mountPoint)
    : mountPoint_(mountPoint) {
  if (fileSystem == ImageFileSystem::Ext4) {
    const auto mounted = platform::process::Run("mount", {"-o", "loop", image, mountPoint}, 60s);
    mounted_ = mounted.exitCode == 0;
    if (!mounted_) failure_ = "mounting is refused here: " + mounted.output;
    return;
  }
  // Run as root, exfat-fuse mounts block devices only; it and ntfs-3g leave
  // for the background once the drive is mounted.
  const auto attached = platform::process::Run("losetup", {"--find", "--show", image}, 60s);
  if (attached.exitCode != 0) {
    failure_ = "no loop device for the image: " + attached.output;
    return;
  }
  // losetup --show prints the device name followed by a newline; only the first line is kept.
  loopDevice_ = attached.output.substr(0, attached.output.find('\n'));
  const auto mounted =
      fileSystem == ImageFileSystem::Ntfs
          ? platform::process::Run("ntfs-3g", {loopDevice_, mountPoint}, 60s)
          : platform::process::Run("mount.exfat-fuse", {loopDevice_, mountPoint}, 60s);
  mounted_ = mounted.exitCode == 0;
  if (!mounted_) failure_ = "mounting with FUSE is refused here: " + mounted.output;
}

ImageMount::~ImageMount() {
  // The FUSE program ends once its mount is gone.
  if (mounted_) platform::process::Run("umount", {mountPoint_}, 60s);
  if (!loopDevice_.empty()) platform::process::Run("losetup", {"-d", loopDevice_}, 60s);
}

bool LoopVolume::Detach() {
  // mounted_ is cleared so the destructor does not unmount a second time.
  if (!mounted_ || umount2(mountPoint_.c_str(), MNT_DETACH) != 0) return false;
  mounted_ = false;
  return true;
}

}  // namespace testsupport
