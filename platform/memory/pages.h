// Memory pages a program holds: giving the pages of a buffer it keeps for
// later back to the system, and asking how much of a buffer is resident.
#pragma once

#include <cstddef>

#include "tavix_platform_export.h"

namespace platform::memory {

// Gives the whole pages inside [start, start + bytes) back to the system: they
// stop counting towards the process's resident memory, stay mapped, and read
// as zero when touched again. Parts of a page at either end are left alone, so
// neighbouring data survives. The contents of the range are lost.
TAVIX_PLATFORM_EXPORT void DiscardPages(void* start, std::size_t bytes);

// Bytes of the whole pages inside [start, start + bytes) that are resident;
// 0 when the range holds no whole page or cannot be asked about.
TAVIX_PLATFORM_EXPORT std::size_t ResidentBytes(const void* start, std::size_t bytes);

}  // namespace platform::memory
