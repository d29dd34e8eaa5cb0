// The monitors of a test's X display.
#pragma once

#include <string>

namespace testsupport {

// Splits the display's screen into that many monitors side by side, as wide
// each, as RandR 1.5 tells a desktop of several displays (set the way
// xrandr's --setmonitor does; the first takes the server's one output, so
// no monitor of the whole screen is left). True once the server lists them.
// The server keeps them only while a client is connected or without reset
// (XvfbServer starts it so).
bool SplitIntoMonitors(const std::string& displayName, int count);

}  // namespace testsupport
