// Scheduling the calling thread ahead of ordinary work, for threads that
// must keep pace with a device (the sound capture threads).
#pragma once

#include "tavix_platform_export.h"

namespace platform::thread {

// Lowers the calling thread's niceness as far as the system lets this
// process, at most to the level sound servers use for their own threads.
// Only the calling thread changes, and the threads it starts afterwards.
// False, with the thread as it was, where no lowering is allowed.
TAVIX_PLATFORM_EXPORT bool RaiseCurrentThreadPriority();

// The calling thread's niceness (-20..19; lower runs first).
TAVIX_PLATFORM_EXPORT int CurrentThreadNiceness();

}  // namespace platform::thread
