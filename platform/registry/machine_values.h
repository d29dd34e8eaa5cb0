// Machine values of HKEY_LOCAL_MACHINE that Linux keeps elsewhere.
#pragma once

#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace platform::registry {

// The system's answer for a key (in the store's spelling) and value name;
// nullopt for anything but the values listed in registry.h.
std::optional<Value> SystemMachineValue(const std::string& normalKey, const std::string& name);

// The value of `field` in text of /proc/cpuinfo's shape ("name\t: value"), of
// its first processor; empty when absent.
TAVIX_PLATFORM_EXPORT std::string CpuInfoField(const std::string& cpuinfo, const std::string& field);
// The value of `field` in text of /etc/os-release's shape, quotes removed.
TAVIX_PLATFORM_EXPORT std::string OsReleaseField(const std::string& osRelease,
                                                 const std::string& field);

}  // namespace platform::registry
