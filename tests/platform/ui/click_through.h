// Clicks on a window go through it to what lies under it (an empty input
// shape), as on an annotation tool's layer drawn over the screen at rest.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// On the X display of that name; false when the display cannot be reached.
bool TakeNoClicks(const std::string& displayName, std::uint64_t window);

}  // namespace testsupport
