/*
 * Gives a window an empty input shape through the X Shape extension, so that clicks pass through
 * it.
 */
#include "tests/platform/ui/click_through.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace testsupport {

bool TakeNoClicks(const std::string& displayName, std::uint64_t window) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  // Setting zero rectangles on ShapeInput empties only the input region and leaves the drawn shape
  // as it was.
  XShapeCombineRectangles(display, static_cast<Window>(window), ShapeInput, 0, 0, nullptr, 0,
                          ShapeSet, Unsorted);
  // XSync makes the server apply the change before the display is closed.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace testsupport
