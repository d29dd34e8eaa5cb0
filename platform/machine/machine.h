// What the machine tells about itself beyond files and devices: the user's
// language, the local time zone and the Windows version record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavix_platform_export.h"

namespace platform::machine {

// The user's locale: that of LC_ALL, else LC_MESSAGES, else LANG ("C" when
// none is set), without code set or modifier ("zh_CN.UTF-8" -> "zh_CN").
TAVIX_PLATFORM_EXPORT std::string UserLocaleName();

// The Windows language identifier of the user's language: UserLocaleName
// looked up by LanguageIdOfLocale.
TAVIX_PLATFORM_EXPORT std::uint16_t UserDefaultLanguageId();

// What Windows answers for a locale without an identifier of its own.
constexpr std::uint16_t kLocaleCustomUnspecified = 0x1000;

// "zh_CN.UTF-8" -> 0x0804, "fr_FR" -> 0x040C, "C" and "POSIX" -> 0x0409: the
// table of windows_language_ids.inc; a locale outside it ->
// kLocaleCustomUnspecified.
TAVIX_PLATFORM_EXPORT std::uint16_t LanguageIdOfLocale(const std::string& locale);

// The hour (0-23) of the local time at that moment (seconds since 1970 UTC),
// by the zone rules of TZ as the C runtime reads them now.
TAVIX_PLATFORM_EXPORT int LocalHourAt(std::int64_t secondsSince1970);

// 1 January 00:00 UTC of the year that holds that moment.
TAVIX_PLATFORM_EXPORT std::int64_t StartOfUtcYear(std::int64_t secondsSince1970);

// The fields of the Windows version query that the edition name is made of.
struct WindowsVersionRecord {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t platformId = 0;       // 2: VER_PLATFORM_WIN32_NT
  std::uint8_t productType = 0;       // 1: VER_NT_WORKSTATION
  std::uint16_t suiteMask = 0;
  std::uint16_t processorArchitecture = 0;  // 6 Itanium, 9 x64
  bool serverR2 = false;              // GetSystemMetrics(SM_SERVERR2) != 0
};

// The running Windows' version record; Linux has none.
TAVIX_PLATFORM_EXPORT std::optional<WindowsVersionRecord> QueryWindowsVersion();

}  // namespace platform::machine
