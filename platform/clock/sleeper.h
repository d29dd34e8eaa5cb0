// Waiting for a while. Every wait, time-out and timer of the firmware tools
// goes through one sleeper, so whole-program runs under the simulation can
// shrink them all at once: with TAVIX_PLATFORM=sim, TAVIX_SIM_TIME_SCALE
// (for example 0.01) multiplies every duration. Tests hand the tools a
// sleeper of their own that records the waits instead of waiting.
#pragma once

#include <chrono>

#include "tavix_platform_export.h"

namespace platform::clock {

class TAVIX_PLATFORM_EXPORT Sleeper {
 public:
  virtual ~Sleeper();

  // Blocks the calling thread for the (scaled) duration.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;

  // The duration a time-out or timer of this length really lasts.
  virtual std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) const = 0;
};

// The process's sleeper: real time, scaled under the simulation.
TAVIX_PLATFORM_EXPORT Sleeper& SystemSleeper();

// The scale the system sleeper applies: 1 outside the simulation or when
// TAVIX_SIM_TIME_SCALE is absent or not a number in (0, 1000].
TAVIX_PLATFORM_EXPORT double TimeScale();

}  // namespace platform::clock
