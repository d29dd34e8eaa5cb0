/*
 * Only the exact value "sim" of TAVIX_PLATFORM selects the simulated desktop.
 */
#include "platform/ui/backend.h"

#include <cstdlib>
#include <cstring>

namespace platform::ui {

bool UseSimulatedDesktop() {
  const char* value = std::getenv("TAVIX_PLATFORM");
  return value != nullptr && std::strcmp(value, "sim") == 0;
}

}  // namespace platform::ui
