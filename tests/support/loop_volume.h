// A small ext4 file system in a sparse file of the test's own, mounted on a
// folder for the test's run (a loop mount): a volume that fills, turns
// read-only or goes away as a USB drive does, without touching the
// machine's own. Unmounted (and its loop device freed) when it goes. Where
// the machine does not let a test mount one, mounted() is false and
// failure() says why, for the test to skip.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

// Makes a sparse file image of size (as truncate takes it: "3400M") and a
// file system in it with format, a command whose last argument is the image.
// "" when made, else what went wrong.
std::string MakeFileSystemImage(const std::string& image, const std::string& size,
                                std::vector<std::string> format);

class LoopVolume {
 public:
  // size: as truncate takes it ("3400M"); the image file stays sparse.
  LoopVolume(const std::string& mountPoint, const std::string& size);
  ~LoopVolume();
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

  // Takes every block left, as another program filling the disk would:
  // reserved, not written, so the image file stays small.
  bool Fill();
  void Empty();

  // Mounts it again read-only; false (with failure()) when refused.
  bool MakeReadOnly();

  // Takes it away at once, as a drive pulled out: the mount point shows the
  // folder under it again, and files still open keep the detached volume
  // until they are closed.
  bool Detach();

  // What has reached its device so far, as a drive pulled out now keeps it,
  // copied to copy (a new file). Nothing waits meanwhile: what the device
  // takes during the copy may or may not be in it.
  bool CopyImage(const std::string& copy) const;

 private:
  TempFolder imageFolder_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::string failure_;
};

// A drive's image mounted on a folder as another PC mounts the drive when
// it is plugged in: ext4 by the kernel (its journal replayed), exFAT by
// exfat-fuse, NTFS by ntfs-3g. Unmounted when it goes. Where the machine
// refuses, mounted() is false and failure() says why.
enum class ImageFileSystem { Ext4, ExFat, Ntfs };

class ImageMount {
 public:
  ImageMount(const std::string& image, ImageFileSystem fileSystem, const std::string& mountPoint);
  ~ImageMount();
  ImageMount(const ImageMount&) = delete;
  ImageMount& operator=(const ImageMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string mountPoint_;
  std::string loopDevice_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace testsupport
