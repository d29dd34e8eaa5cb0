// A check that the code above the layer may set, and that the file helpers
// of this folder make before each call that reaches a drive: a program that
// forbids some thread (its windows' thread) to wait on some drive learns of
// every such call, whoever makes it. The layer itself knows no drive or
// thread to forbid.
#pragma once

#include <string>

#include "tavix_platform_export.h"

namespace platform::fs {

// Told the native path a call is about to reach and what the call is; it
// runs on the caller's thread, before the call. Any thread; nullptr: no check.
using DriveCallCheck = void (*)(const std::string& nativePath, const char* what);
TAVIX_PLATFORM_EXPORT void SetDriveCallCheck(DriveCallCheck check);

namespace detail {
// Made by the helpers of this folder.
TAVIX_PLATFORM_EXPORT void CheckDriveCall(const std::string& nativePath, const char* what);
}  // namespace detail

}  // namespace platform::fs
