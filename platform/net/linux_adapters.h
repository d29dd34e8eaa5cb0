// The Linux back end of the adapters list.
#pragma once

#include <vector>

#include "platform/net/adapters.h"

namespace platform::net::linux_backend {

std::vector<Adapter> ListSystemAdapters();

}  // namespace platform::net::linux_backend
