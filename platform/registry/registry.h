// Registry values, kept in a small file-backed store.
//
// Each root is one file: HKEY_LOCAL_MACHINE under %ALLUSERSPROFILE%, and
// HKEY_CURRENT_USER under %APPDATA%, in the folder "TavixRegistry". Sub-keys
// and value names match without regard to case, as on Windows. Installers and
// tests fill the store through this interface.
//
// A few machine values that Windows keeps under HKEY_LOCAL_MACHINE come, when
// the store holds none, from the system (not under TAVIX_PLATFORM=sim):
// "HARDWARE\DESCRIPTION\System\CentralProcessor\0" "ProcessorNameString"
// from /proc/cpuinfo's "model name", and
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "ProductName" from
// /etc/os-release's PRETTY_NAME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavix_platform_export.h"

namespace platform::registry {

enum class Root { LocalMachine, CurrentUser };

enum class ValueType { Dword, String };

struct Value {
  ValueType type = ValueType::String;
  std::uint32_t dword = 0;
  std::string text;  // system code page
};

// The value, or nullopt when the key or the value does not exist.
TAVIX_PLATFORM_EXPORT std::optional<Value> QueryValue(Root root, const std::string& subKey,
                                                      const std::string& name);

TAVIX_PLATFORM_EXPORT bool SetDword(Root root, const std::string& subKey, const std::string& name,
                                    std::uint32_t value);
TAVIX_PLATFORM_EXPORT bool SetString(Root root, const std::string& subKey,
                                     const std::string& name, const std::string& value);
TAVIX_PLATFORM_EXPORT bool DeleteValue(Root root, const std::string& subKey,
                                       const std::string& name);

// The file that holds a root (for diagnostics and tests).
TAVIX_PLATFORM_EXPORT std::string StoreFile(Root root);

}  // namespace platform::registry
