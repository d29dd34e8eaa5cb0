// File systems that refuse, for tests of what a program does when writing
// fails: a tmpfs of a few pages on a folder of the test's, filled by another
// "program" or made read-only as an operator would.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace testsupport {

// Takes every block left on the file system that holds filler's folder, as
// another program filling the disk would: reserved for the new file filler,
// not written, so a large volume stays cheap. The bytes taken; 0 when none.
off_t FillFileSystem(const std::string& filler);

class TmpfsMount {
 public:
  // Mounts a tmpfs of that many bytes on the folder mountPoint (root only;
  // failure() says why not). It is taken off (lazily) when the object goes.
  TmpfsMount(const std::string& mountPoint, std::size_t bytes, bool readOnly = false);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

  // Takes every page but the last leaveFree bytes (whole pages) in the file
  // "filler" of the mount; false when nothing could be taken.
  bool Fill(std::size_t leaveFree = 0);
  // Gives back what Fill took.
  void Empty();
  // As "mount -o remount,ro" (or rw); false when refused.
  bool SetReadOnly(bool readOnly);

 private:
  std::string Options() const;

  std::string mountPoint_;
  std::size_t bytes_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace testsupport
