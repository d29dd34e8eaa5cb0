// The product version of a program or library file.
//
// On Windows this is the file's version resource. Our build writes the same
// four numbers into a section ".tavix_version" of every program and shared
// library (cmake/TavixVersion.cmake); this is the one reader of it.
#pragma once

#include <string>

#include "tavix_platform_installer_export.h"

namespace platform::installer {

// "major.minor.build.revision" ("%d.%d.%d.%d") read from the file's section
// table; "" when the file cannot be read, is not an ELF file or has no
// version section. The path may be in the Windows form.
// Under TAVIX_PLATFORM=sim the answer comes from the simulated table only.
TAVIX_PLATFORM_INSTALLER_EXPORT std::string ProductVersion(const std::string& path);

// The simulation's table: ProductVersion(path) answers version. An empty
// version removes the entry.
TAVIX_PLATFORM_INSTALLER_EXPORT void SetSimulatedProductVersion(const std::string& path,
                                                                const std::string& version);
TAVIX_PLATFORM_INSTALLER_EXPORT void ClearSimulatedProductVersions();

}  // namespace platform::installer
