#include "windows/WindowPlacement.h"

QPoint BottomRightCorner(const QRect& screen, const QSize& window) {
  return QPoint(screen.width() - 40 - window.width(), screen.height() - 40 - window.height());
}

QPoint AboveTaskbar(const QRect& screen, const std::optional<QRect>& taskbar, const QSize& window) {
  const int x = screen.width() - 30 - window.width();
  if (taskbar) {
    // A taskbar along the bottom spans the screen's width and is lower than
    // half the screen; anything else is a side or top bar.
    const int height = taskbar->height();
    const bool alongBottom = taskbar->width() >= screen.width() && height < screen.height() / 2 &&
                             taskbar->bottom() >= screen.bottom();
    const int y = screen.height() - height - window.height();
    if (alongBottom && y >= 0) return QPoint(x, y);
  }
  return QPoint(x, screen.height() - 26 - window.height());
}
