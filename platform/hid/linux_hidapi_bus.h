// The real HID bus: hidapi's hidraw back end, udev for arrivals and removals.
#pragma once

#include <memory>

#include "platform/hid/hid_bus.h"
#include "tavix_platform_hid_export.h"

namespace platform::hid {

TAVIX_PLATFORM_HID_EXPORT std::shared_ptr<HidBus> CreateHidapiBus();

}  // namespace platform::hid
