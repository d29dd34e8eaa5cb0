#include "windows/WindowPlacement.h"

namespace {

// One past the screen's right and bottom edges, in desktop coordinates.
int RightEnd(const QRect& screen) { return screen.x() + screen.width(); }
int BottomEnd(const QRect& screen) { return screen.y() + screen.height(); }

}  // namespace

QPoint BottomRightCorner(const QRect& screen, const QSize& window) {
  return QPoint(RightEnd(screen) - 40 - window.width(), BottomEnd(screen) - 40 - window.height());
}

QPoint AboveTaskbar(const QRect& screen, const std::optional<QRect>& taskbar, const QSize& window) {
  const int x = RightEnd(screen) - 30 - window.width();
  if (taskbar) {
    // A taskbar along the bottom spans the screen's width and is lower than
    // half the screen; anything else is a side or top bar.
    const int height = taskbar->height();
    const bool alongBottom = taskbar->width() >= screen.width() && height < screen.height() / 2 &&
                             taskbar->bottom() >= screen.bottom();
    const int y = BottomEnd(screen) - height - window.height();
    if (alongBottom && y >= screen.y()) return QPoint(x, y);
  }
  return QPoint(x, BottomEnd(screen) - 26 - window.height());
}
