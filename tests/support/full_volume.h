// A volume with no room left: a small tmpfs mounted on a folder for the
// helper's life and filled to its last byte, so that writing into a file
// made there fails as on a full disk (ENOSPC) while new names still can be
// made. Mounting needs the right to (root); where it is refused, failure()
// says why and the caller skips.
#pragma once

#include <string>

namespace testsupport {

class FullVolume {
 public:
  explicit FullVolume(const std::string& mountPoint);
  // Unmounts it; files still open on it lose their names with it.
  ~FullVolume();
  FullVolume(const FullVolume&) = delete;
  FullVolume& operator=(const FullVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string mountPoint_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace testsupport
