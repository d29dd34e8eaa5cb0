// Whether the desktop pieces run against the real desktop or the simulation.
#pragma once

namespace platform::ui {

// True when TAVIX_PLATFORM is "sim".
bool UseSimulatedDesktop();

}  // namespace platform::ui
