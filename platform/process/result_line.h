// 32-bit results across a process boundary. A Linux exit status keeps only
// 8 bits, so a program whose result is a 32-bit code also prints it as its
// last line, "result=0x%08X", and the parent reads that line back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavix_platform_export.h"

namespace platform::process {

// "result=0x28E16534\n" for 0x28E16534; negative codes as their 32 bits.
TAVIX_PLATFORM_EXPORT std::string FormatResultLine(std::int32_t result);

// Writes the result line to standard output and flushes it.
TAVIX_PLATFORM_EXPORT void PrintResultLine(std::int32_t result);

// The result of the last well-formed result line in the whole output
// ("result=0x" and 1 to 8 hex digits, alone on its line); nullopt when none.
TAVIX_PLATFORM_EXPORT std::optional<std::int32_t> LastResultLine(std::string_view output);

// The exit status that carries a return value: the value itself (mod 256)
// when it lies in -128..127, else 125.
TAVIX_PLATFORM_EXPORT int ExitStatusOf(std::int32_t returnValue);

}  // namespace platform::process
