// Whether a compositing manager draws the screen. With one, a window's
// transparent pixels show what lies under the window; without one, the X
// server puts the window's pixels on the screen as they are, and the
// transparent ones show black.
#pragma once

#include <functional>
#include <memory>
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

// Told while it lives whenever a compositing manager starts or stops.
class CompositorWatch {
 public:
  virtual ~CompositorWatch() = default;
};

// changed runs on the calling thread's event loop each time the owner of the
// default screen's compositing selection changes (a compositing manager
// starts or stops), until the watch goes. On X11 (Qt's xcb platform) only;
// nullptr where the answer cannot change on its own (the simulation, an
// answer replaced by tests, no display to reach).
std::unique_ptr<CompositorWatch> WatchCompositor(std::function<void()> changed);

// The same on the X display of that name, over a connection of its own;
// nullptr when the display cannot be reached.
std::unique_ptr<CompositorWatch> WatchX11Compositor(const std::string& displayName,
                                                    std::function<void()> changed);

// Replace the answer (tests); an empty function restores the back end.
void SetCompositorForTesting(std::function<bool()> runs);

}  // namespace platform::ui
