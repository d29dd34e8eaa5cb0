/*
 * Answers the adapter list from a table filled by tests when one is set; otherwise it returns an
 * empty list under simulation, or asks the Linux back end. Also formats hardware addresses as hex
 * text.
 */
#include "platform/net/adapters.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/backend/simulation.h"
#include "platform/net/linux_adapters.h"

namespace platform::net {
namespace {

std::mutex g_mutex;
std::optional<std::vector<Adapter>> g_simulated;

}  // namespace

std::vector<Adapter> ListAdapters() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The table is copied under the lock, and the back end is asked only after the lock is
    // released, so a slow system query never blocks the setters.
    if (g_simulated) return *g_simulated;
  }
  if (SimulationRequested()) return {};
  return linux_backend::ListSystemAdapters();
}

std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes,
                                  const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char digits[3];
    // Two hex digits plus the terminator fill the three bytes exactly, since a byte is at most FF.
    std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
    if (i > 0) text += separator;
    text += digits;
  }
  return text;
}

void SetSimulatedAdapters(std::vector<Adapter> adapters) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_simulated = std::move(adapters);
}

void ClearSimulatedAdapters() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_simulated.reset();
}

}  // namespace platform::net
