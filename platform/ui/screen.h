// The default screen and the taskbar, for placing the small windows.
#pragma once

#include <functional>
#include <optional>

#include <QRect>

namespace platform::ui {

// The full geometry of the default screen, taskbar included. The simulation
// is a 1920 x 1080 screen.
QRect DefaultScreenGeometry();

// The taskbar's rectangle in screen coordinates; nullopt when the desktop has
// none. On Linux a panel shows only as the part of the screen that windows
// may not cover, so a desktop without panels (Xvfb, offscreen) has none; so
// has the simulation.
std::optional<QRect> FindTaskbarRect();

// The desktop's work area: the default screen less its panels, where a
// window may stand without covering one. The simulation's is its whole screen.
QRect DesktopWorkArea();

// Replace the answers (tests); an empty function restores the back end.
void SetScreenGeometryForTesting(std::function<QRect()> geometry);
void SetTaskbarLocatorForTesting(std::function<std::optional<QRect>()> locator);
void SetWorkAreaForTesting(std::function<QRect()> workArea);

}  // namespace platform::ui
