/*
 * Decides from the environment whether the simulation back end is requested; only the exact value
 * "sim" counts.
 */
#include "platform/backend/simulation.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool SimulationRequested() {
  const char* value = std::getenv("TAVIX_PLATFORM");
  return value != nullptr && std::strcmp(value, "sim") == 0;
}

}  // namespace platform
