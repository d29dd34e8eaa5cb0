// Where the small frameless windows go on the default screen. The screen's
// rectangle is in desktop coordinates: a primary monitor need not start at
// (0, 0) when there are several.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// The tip, saving and chooser windows: 40 pixels in from the right and the
// bottom edge of the full screen (taskbar included), for a window of this
// (visible) size.
QPoint BottomRightCorner(const QRect& screen, const QSize& window);

// The recording timer: 30 pixels from the right edge, its bottom edge on the
// top of a taskbar lying along the bottom; 26 pixels above the bottom when
// there is no such taskbar (none found, or one along a side or the top,
// which would otherwise push the window off the screen).
QPoint AboveTaskbar(const QRect& screen, const std::optional<QRect>& taskbar, const QSize& window);
