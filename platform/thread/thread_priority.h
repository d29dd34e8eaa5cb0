// Scheduling weight of the calling thread.
#pragma once

#include "tavix_platform_export.h"

namespace platform::thread {

// Makes the calling thread yield the processor to the program's other threads
// when they compete for it: `steps` niceness steps (1-19) below where it is.
// Threads it starts afterwards inherit the weight, so an encoder's worker
// threads made on it follow. Returns false when the system refused.
TAVIX_PLATFORM_EXPORT bool LowerCurrentThreadPriority(int steps);

// The calling thread's niceness (0 normal, 19 lowest).
TAVIX_PLATFORM_EXPORT int CurrentThreadNiceness();

}  // namespace platform::thread
