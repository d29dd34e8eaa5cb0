// Files the program creates: always new, never through a link and never over
// anything already at the name (a file, a link - dangling or not -, a folder,
// a FIFO). A taken name gives way to a free one beside it, the same name with
// a number: "a.ts", then "a_2.ts", "a_3.ts"... A name that already ends in
// such a number counts on from it ("a_2.ts", then "a_3.ts").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "tavix_platform_export.h"

namespace platform::fs {

// A name's stem split from the number a taken name added to it: "a_3" is
// {"a", 3}; a stem without one ("a", "a_1", "a_03", "a_x") is {stem, 1}.
struct NumberedStem {
  std::string base;
  unsigned number = 1;
};
TAVIX_PLATFORM_EXPORT NumberedStem SplitNumberedStem(const std::string& stem);

// The path tried after `step` taken names, for a path that ends in
// extension (".ts", ".mp4.part"); step 0 is the path itself.
TAVIX_PLATFORM_EXPORT std::string NumberedPath(const std::string& path,
                                               const std::string& extension, unsigned step);

// How many names are tried before a file is given up.
inline constexpr unsigned kFreeNameTries = 1000;

// Puts a file at path or at the first free numbered name beside it. place
// makes the file at the name it is given and must fail with EEXIST, never
// replacing anything, when the name is taken; any other failure ends the
// search. Returns the name used.
using PlaceAtName = std::function<bool(const std::string& path, std::error_code* error)>;
TAVIX_PLATFORM_EXPORT std::optional<std::string> PlaceUnderFreeName(const std::string& path,
                                                                    const std::string& extension,
                                                                    const PlaceAtName& place,
                                                                    std::error_code* error);

// Creates a file that is not there yet, for writing (O_EXCL, O_NOFOLLOW);
// the descriptor is closed on exec. -1 with the reason on failure.
TAVIX_PLATFORM_EXPORT int CreateNewFile(const std::string& path, std::error_code* error);

// Gives the file at from the name to; fails with EEXIST, replacing nothing,
// when something is at to. Where the file system refuses the no-replace flag
// (FUSE, network file systems), a hard link stands in; where it refuses links
// too (FAT and exFAT), the name is seen free just before a plain rename.
TAVIX_PLATFORM_EXPORT bool RenameNoReplace(const std::string& from, const std::string& to,
                                           std::error_code* error);

// For tests that play a file system which refuses the no-replace flag
// (EINVAL), hard links (EPERM) or both; the real calls otherwise.
struct RefusedRenames {
  bool noReplaceFlag = false;
  bool hardLinks = false;
};
TAVIX_PLATFORM_EXPORT void SetRefusedRenamesForTesting(RefusedRenames refused);

// A file created new and kept open, to be filled by another program: the
// program is given a name that reaches this very file whatever is put at its
// path meanwhile, and the file is then moved to a free name without touching
// what others put at either name. Once closed, the file is still told
// apart from whatever else comes to its name by its identity on the drive.
class TAVIX_PLATFORM_EXPORT HeldNewFile {
 public:
  HeldNewFile() = default;
  ~HeldNewFile();
  HeldNewFile(const HeldNewFile&) = delete;
  HeldNewFile& operator=(const HeldNewFile&) = delete;

  // Creates path or the first free numbered name beside it.
  bool Create(const std::string& path, const std::string& extension, std::error_code* error);
  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The name a child process that inherited the descriptor opens it by.
  std::string NameForChild() const;
  // Its bytes, read from the open file.
  std::optional<std::uint64_t> Size() const;
  // Hands its bytes and length to the drive; the reason in *error (when not
  // null) when that failed.
  bool Sync(std::error_code* error) const;
  // Moves it to target or the first free numbered name beside it and returns
  // that name; fails when its own name no longer holds this file.
  std::optional<std::string> MoveToFreeName(const std::string& target,
                                            const std::string& extension, std::error_code* error);
  // Removes its name while that still holds this file; true when it did.
  bool Remove();
  // Whether its name still holds this very file.
  bool StillAtItsPath() const;
  // Closes its descriptor; the file keeps its name. A file system served by
  // a program (ntfs-3g) keeps a removed name of a file still open as a
  // hidden file of its own, so a name goes only once the file is closed.
  // Safe beside Abandon on another thread.
  void Close();
  // Gives up its descriptor without closing it, for a drive that does not
  // answer: closing would wait on it. The program's end closes it.
  void Abandon();

 private:
  std::atomic<int> fd_{-1};
  std::string path_;
  // Its identity, noted when it was made; once it is closed its number may
  // be given to a new file, so its size at the close tells it apart too (not
  // its times: a drive's program may set them as it lets the file go).
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::atomic<bool> closedSizeKnown_{false};
  std::uint64_t closedSize_ = 0;
};

}  // namespace platform::fs
