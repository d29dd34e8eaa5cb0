// Code pages: the narrow text of the Windows-era code and wide (wchar_t) text.
//
// The system code page here is UTF-8, whatever the locale; GBK stays
// reachable for conversions that name it. wchar_t holds one code point (32
// bits on this system), so wide text is UTF-32 in memory.
#pragma once

#include <string>

#include "tavix_platform_export.h"

namespace platform::text {

enum class CodePage {
  System,  // the "ANSI" code page of the Windows code: UTF-8 here
  Utf8,
  Gbk
};

// The name of the system code page ("UTF-8"), for libraries that take a
// codec by name.
TAVIX_PLATFORM_EXPORT const char* SystemCodePageName();

// Narrow -> wide. Bytes that are not valid in the code page become U+FFFD.
// Fails only when the code page cannot be used at all.
TAVIX_PLATFORM_EXPORT bool ToWide(const std::string& in, CodePage codePage, std::wstring* out);

// Wide -> narrow. A character the code page cannot represent becomes '?', as
// the Windows conversion does without flags; that still counts as success.
TAVIX_PLATFORM_EXPORT bool FromWide(const std::wstring& in, CodePage codePage, std::string* out);

}  // namespace platform::text
