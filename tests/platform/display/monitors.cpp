/*
 * Splits an X display's screen into side-by-side RandR monitors by running xrandr as child
 * processes. It reads the screen size, runs one --setmonitor per monitor, and then succeeds only
 * if --listmonitors reports the count.
 */
#include "tests/platform/display/monitors.h"

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

bool SplitIntoMonitors(const std::string& displayName, int count) {
  // Also keeps the division below from dividing by zero.
  if (count < 1) return false;
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  // Integer division: 1920 pixels over 2 gives 960 each, and any remainder is left unused.
  const int width = DisplayWidth(display, DefaultScreen(display)) / count;
  const int height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  // Sizes in millimetres at 96 dots per inch.
  const auto millimetres = [](int pixels) { return std::to_string(pixels * 254 / 960); };
  const std::map<std::string, std::string> environment{{"DISPLAY", displayName}};
  const auto xrandr = [&](const std::vector<std::string>& arguments, bool pipe = false) {
    return std::make_unique<ChildProcess>("/usr/bin/xrandr", arguments, environment, pipe);
  };
  using namespace std::chrono_literals;
  for (int monitor = 0; monitor < count; ++monitor) {
    // For the second of two monitors on a 1920 x 1080 screen this gives "960/254x1080/285+960+0".
    const std::string geometry = std::to_string(width) + "/" + millimetres(width) + "x" +
                                 std::to_string(height) + "/" + millimetres(height) + "+" +
                                 std::to_string(monitor * width) + "+0";
    if (xrandr({"--setmonitor", "Monitor" + std::to_string(monitor + 1), geometry,
                monitor == 0 ? "screen" : "none"})
            ->WaitFor(20s) != 0) {
      return false;
    }
  }
  auto list = xrandr({"--listmonitors"}, true);
  if (list->WaitFor(20s) != 0) return false;
  return list->Output().find("Monitors: " + std::to_string(count) + "\n") != std::string::npos;
}

}  // namespace testsupport
