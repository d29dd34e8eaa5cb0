// A removable drive's file system as desktops mount USB sticks and cards: an
// exFAT, FAT32 or NTFS image of the test's own, mounted on a folder by its
// FUSE program (exfat-fuse, fusefat, ntfs-3g) run in the foreground as the
// test's child. Kill() ends that program as a stick pulled out looks to the
// programs using it: the mount stays, and every call that reaches the drive
// fails with ENOTCONN (what the kernel still has cached may answer a while). Unmounted, and the program reaped, when the object goes. Where
// the machine refuses FUSE or mounting (no /dev/fuse, not root, a program
// missing), mounted() is false and failure() says why, for the test to skip.
// On an ImageDevice, the image lies behind a device of the test's own that
// answers at the pace the test sets or fails (a slow stick, a dying card).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/image_device.h"

namespace testsupport {

enum class FuseFileSystem { ExFat, Fat32, Ntfs };

// Where the file system's image lies: a plain file, or behind an ImageDevice.
enum class ImageOn { File, Device };

// "exFAT", "FAT32", "NTFS": for test names and messages.
const char* FileSystemName(FuseFileSystem fileSystem);

class FuseVolume {
 public:
  // size: as truncate takes it ("4G"); the image file stays sparse.
  FuseVolume(FuseFileSystem fileSystem, const std::string& mountPoint, const std::string& size,
             bool readOnly = false, ImageOn imageOn = ImageOn::File);
  ~FuseVolume();
  FuseVolume(const FuseVolume&) = delete;
  FuseVolume& operator=(const FuseVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  // The FUSE program's pid; -1 when it was not started.
  pid_t fusePid() const;

  // Ends the FUSE program at once (SIGKILL) and waits until it has gone;
  // the dead mount stays until the object goes.
  bool Kill();
  // Stops the FUSE program (SIGSTOP) until Continue: every call that
  // reaches the drive waits, as on a disk spinning up or a stick busy with
  // itself. Continued at the latest when the object goes.
  bool Pause();
  bool Continue();

  // The device beneath, with ImageOn::Device; null otherwise.
  ImageDevice* device() const { return device_.get(); }

  // After Kill: the stick plugged in again. The dead mount goes and the
  // same image is mounted again on the same folder, as it was left.
  bool PlugInAgain();

  // What the system keeps in memory of the device beneath (the loop device
  // exFAT reads through, read ahead at the mount) is forgotten: a device
  // held afterwards answers only what the file system's program itself
  // holds. False when it could not be done.
  bool ForgetCachedBlocks();

  // How many syncs of a file the FUSE program has served, from its request
  // log: exFAT only (exfat-fuse runs with -d, which logs every request); 0
  // for the others.
  std::size_t SyncsServed() const;

 private:
  bool Mount(FuseFileSystem fileSystem, const std::string& image, bool readOnly);
  void Unmount();
  std::string Image() const;
  bool WaitForMount();
  std::string ProgramLog() const;

  FuseFileSystem fileSystem_;
  bool readOnly_;
  TempFolder imageFolder_;
  std::string mountPoint_;
  std::unique_ptr<ImageDevice> device_;
  std::string loopDevice_;
  std::unique_ptr<ChildProcess> fuse_;
  bool mounted_ = false;
  bool paused_ = false;
  std::string failure_;
};

}  // namespace testsupport
