/*
 * Reads the machine's serial number, from $TAVIX_SIM_PC_SN under the simulation and otherwise from
 * the firmware's DMI file, with trailing newlines, spaces and NULs trimmed.
 */
#include "platform/hostprobe/hostprobe.h"

#include <cstdlib>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"

std::string HostProbe::GetPcSn() {
  if (platform::SimulationRequested()) {
    const char* serial = std::getenv("TAVIX_SIM_PC_SN");
    return serial != nullptr ? serial : "";
  }
  std::string serial;
  if (!platform::fs::ReadWholeFile("/sys/class/dmi/id/product_serial", &serial,
                                    platform::fs::kSystemFileMaxBytes)) {
    return {};
  }
  while (!serial.empty() && (serial.back() == '\n' || serial.back() == ' ' || serial.back() == '\0')) {
    serial.pop_back();
  }
  return serial;
}
