// Which back end every facility of the layer uses: the real one, or the
// simulation that whole-program tests select with TAVIX_PLATFORM=sim.
#pragma once

#include "tavix_platform_export.h"

namespace platform {

// True when TAVIX_PLATFORM is "sim".
TAVIX_PLATFORM_EXPORT bool SimulationRequested();

}  // namespace platform
