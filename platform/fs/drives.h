// Which drive holds a path, and how much its device has done so far, told
// from the kernel's own tables only: neither ever touches the drive, so both
// may be asked about one that does not answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavix_platform_export.h"

namespace platform::fs {

// The mount point that holds an absolute native path, by the path's text
// (links are not followed: that would ask the drive): the longest mount
// point of the mount table that the lexically normal path lies in. "" when
// the table cannot be read or the path is relative.
TAVIX_PLATFORM_EXPORT std::string MountPointOf(const std::string& nativePath);

// The sectors read and written so far by the block device beneath a mount
// point: the device the table names for it, or for a file system served by
// a program (FUSE), the device node it names as its source. Nothing when
// no device is known (a network share, a FUSE drive over a plain file).
TAVIX_PLATFORM_EXPORT std::optional<std::uint64_t> DeviceWorkOf(const std::string& mountPoint);

}  // namespace platform::fs
