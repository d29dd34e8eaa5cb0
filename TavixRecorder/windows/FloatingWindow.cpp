#include "windows/FloatingWindow.h"

#include <QCloseEvent>
#include <QWidget>

#include "platform/log/logging.h"

void MakeFloatingWindow(QWidget* window) {
  // Not accepting focus keeps the window manager from activating the window
  // when it is shown or clicked; showing without activating keeps the
  // program that has the keyboard active.
  window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setFixedSize(window->size());
  // No widget is reachable by Tab either, hidden and zero-sized buttons
  // included.
  window->setFocusPolicy(Qt::NoFocus);
  for (QWidget* widget : window->findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
}

void RefuseCloseRequest(QWidget* window, QCloseEvent* event, const char* why) {
  event->ignore();
  TLOG(1) << "Close request ignored by " << window->objectName().toStdString() << ": " << why;
}
