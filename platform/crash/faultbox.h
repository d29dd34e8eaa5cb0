// The outside crash-report library: the program registers once, at start-up,
// with a folder for dumps, a record naming the application and the machine,
// and a callback for the moment of a crash.
//
// The record crosses the library boundary by value with the layout the
// library expects: 904 bytes, three NUL-terminated UTF-16 fields of 64 units.
// wchar_t is 32 bits here, so the fields are char16_t.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tavix_platform_crash_export.h"

namespace faultbox {

struct CrashReportInfo {
  char16_t appKey[64];
  char16_t fileVersion[64];
  char16_t machineId[64];
  unsigned char reserved[520];  // the program fills no other field
};

static_assert(sizeof(CrashReportInfo) == 904, "the library's record is 904 bytes");
static_assert(offsetof(CrashReportInfo, appKey) == 0, "appKey at 0");
static_assert(offsetof(CrashReportInfo, fileVersion) == 128, "fileVersion at 128");
static_assert(offsetof(CrashReportInfo, machineId) == 256, "machineId at 256");
static_assert(offsetof(CrashReportInfo, reserved) == 384, "the rest from 384");

// Called when a dump has been written; the text it returns ends the dump.
using DumpCallback = const wchar_t* (*)();

// Registers for crash reports: dumps go into dumpFolder (Windows form or a
// Linux path; it must exist). 0 on success, -1 when the folder cannot be used
// (dumps then go to standard error) or nothing could be set up.
TAVIX_PLATFORM_CRASH_EXPORT int InitSDK(const wchar_t* dumpFolder, CrashReportInfo info,
                                  DumpCallback onDump);

}  // namespace faultbox

namespace platform::crash {

// Copies text into a record field, cut to capacity - 1 units and always
// terminated; characters beyond the BMP become surrogate pairs (never split).
// Returns false when the text was cut.
TAVIX_PLATFORM_CRASH_EXPORT bool CopyToField(char16_t* field, std::size_t capacity, const wchar_t* text);

// The text of a record field up to its terminator (or capacity units).
TAVIX_PLATFORM_CRASH_EXPORT std::wstring FieldText(const char16_t* field, std::size_t capacity);

// Tests: route InitSDK to the simulation, which only records each call.
// Programs keep the real back end under TAVIX_PLATFORM=sim as well, since a
// crash is real either way.
TAVIX_PLATFORM_CRASH_EXPORT void UseSimulatedCrashReports(bool simulated);

struct SimulatedInitCall {
  std::wstring dumpFolder;
  faultbox::CrashReportInfo info;
  faultbox::DumpCallback onDump;
};

// The calls the simulation received, oldest first.
TAVIX_PLATFORM_CRASH_EXPORT std::vector<SimulatedInitCall> SimulatedInitCalls();
TAVIX_PLATFORM_CRASH_EXPORT void ClearSimulatedInitCalls();

}  // namespace platform::crash
