// The device beneath a removable drive's file system, as a test wants it: a
// file system image served as the one file of a small FUSE file system run
// by the test itself, which answers every read, write and sync of the image
// at a pace the test sets (a cheap stick, a card in a slow reader), holds
// them all (a disk spinning up), or fails them all from a moment on (a card
// that dies). The drive's FUSE program (exfat-fuse through a loop device,
// fusefat, ntfs-3g) is then given path() as its device.
// Where the machine refuses FUSE or mounting, mounted() is false and
// failure() says why. Unmounted when it goes; anything still using the
// device then fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

// How fast the device answers; each limit of 0 is none. One request is
// served at a time, as a stick does.
struct DevicePace {
  unsigned requestsPerSecond = 0;
  std::uint64_t bytesPerSecond = 0;
  // Added to every read, write and sync.
  std::chrono::milliseconds perRequest{0};
  // Added to every sync besides (a stick that writes back what it holds).
  std::chrono::milliseconds perSync{0};
};

class ImageDevice {
 public:
  // Serves image (an existing file) as path(), in a folder made for it
  // beside the image.
  explicit ImageDevice(const std::string& image);
  ~ImageDevice();
  ImageDevice(const ImageDevice&) = delete;
  ImageDevice& operator=(const ImageDevice&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  // The device's file, to give the drive's FUSE program or losetup.
  const std::string& path() const { return path_; }

  // From now on; a request already waiting at the old pace is served at
  // the new one.
  void SetPace(const DevicePace& pace);
  // Every request waits from now on until Release.
  void Hold();
  // Every sync waits from now on until Release, while reads and writes are
  // served: a device that stops answering, as the system (whose cache takes
  // reads and writes meanwhile) meets it first in a sync.
  void HoldSyncs();
  void Release();
  // Every read, write and sync from now on fails with EIO.
  void Fail();
  // Every request is served again from now on, as a card that works once
  // plugged in anew.
  void Heal();

  // What has reached the device so far, as a stick pulled out now keeps it,
  // copied to copy (a new file): every request waits meanwhile, those under
  // way end first. False when the copy could not be made.
  bool CopyImage(const std::string& copy);

  // The bytes written to the device so far, and its reads, writes and syncs.
  std::uint64_t BytesWritten() const;
  std::uint64_t Requests() const;

  struct Server;

 private:
  void Unmount();

  std::string image_;
  std::string folder_;
  std::string path_;
  std::unique_ptr<Server> server_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace testsupport
