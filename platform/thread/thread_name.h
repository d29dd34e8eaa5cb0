// Naming the calling thread, so the system's tools and crash reports tell the
// program's threads apart.
#pragma once

#include <string>

#include "tavix_platform_export.h"

namespace platform::thread {

// Names the calling thread; Linux keeps the first 15 bytes. Best effort: a
// name the system refuses leaves the thread as it was.
TAVIX_PLATFORM_EXPORT void SetCurrentThreadName(const std::string& name);

// The calling thread's name; "" when it cannot be read.
TAVIX_PLATFORM_EXPORT std::string CurrentThreadName();

}  // namespace platform::thread
