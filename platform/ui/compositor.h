// Whether a compositing manager draws the screen. With one, a window's
// transparent pixels show what lies under the window; without one, the X
// server puts the window's pixels on the screen as they are, and the
// transparent ones show black.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

// Whether a compositing manager draws the default screen now. On X11 (Qt's
// xcb platform) the display is asked at every call, so the answer follows a
// compositor that starts or stops; the simulation (TAVIX_PLATFORM=sim,
// offscreen, or no display to reach) has none.
bool CompositorRuns();

// Whether a client owns the compositing manager's selection of the screen
// (_NET_WM_CM_S<screen>) on the X display of that name; nullopt when the
// display cannot be reached.
std::optional<bool> X11CompositorRuns(const std::string& displayName);

// Replace the answer (tests); an empty function restores the back end.
void SetCompositorForTesting(std::function<bool()> runs);

}  // namespace platform::ui
