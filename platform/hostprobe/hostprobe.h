// The machine's serial number for usage records.
#pragma once

#include <string>

#include "tavix_platform_export.h"

class TAVIX_PLATFORM_EXPORT HostProbe {
 public:
  // The firmware's product serial number (/sys/class/dmi/id/product_serial,
  // readable by root only on most machines); empty when it cannot be read.
  // Under the simulation: $TAVIX_SIM_PC_SN, empty when unset.
  static std::string GetPcSn();
};
