// The two back ends behind InitSDK (internal to the crash library).
#pragma once

#include <string>

#include "platform/crash/faultbox.h"

namespace platform::crash {

// Installs the signal handler that writes dumps into nativeFolder.
int InstallLinuxCrashHandler(const std::string& nativeFolder, const faultbox::CrashReportInfo& info,
                             faultbox::DumpCallback onDump);

// Records the call for tests.
int RecordSimulatedInit(const wchar_t* dumpFolder, const faultbox::CrashReportInfo& info,
                        faultbox::DumpCallback onDump);

}  // namespace platform::crash
