// A call to a drive that may never answer. A USB disk in error recovery, a
// stick whose file system's program hangs or a share whose server went away
// holds every call that reaches it for as long as it is away; a sync, which
// waits for the device itself, is held even where the system's cache still
// answers everything else. The call runs on a thread of its own and is
// waited for until a limit or until the caller gives up; one still under
// way then is left to end whenever its drive answers, holding only what it
// was given.
#pragma once

#include <chrono>
#include <functional>
#include <system_error>

#include "tavix_platform_export.h"

namespace platform::fs {

enum class DriveCallResult {
  kDone,          // the call returned true
  kFailed,        // it returned false, with the reason
  kNotAnswering,  // still under way at the limit
  kGivenUp,       // still under way when the caller gave up
};

// call must own or share everything it uses, as it may outlive the wait;
// giveUp (may be empty) is asked about ten times a second. *error (when not
// null) gets the reason of kFailed.
TAVIX_PLATFORM_EXPORT DriveCallResult CallDriveWithin(
    std::function<bool(std::error_code* error)> call, std::chrono::milliseconds limit,
    const std::function<bool()>& giveUp, std::error_code* error);

// "done", "failed", "not answering", "given up", for the log.
TAVIX_PLATFORM_EXPORT const char* DriveCallResultName(DriveCallResult result);

}  // namespace platform::fs
