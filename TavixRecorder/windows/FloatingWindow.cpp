#include "windows/FloatingWindow.h"

#include <cstdint>

#include <QCloseEvent>
#include <QEvent>
#include <QWidget>

#include "platform/log/logging.h"
#include "platform/ui/top_layer.h"
#include "windows/WindowShape.h"

namespace {

// Keeps the window in the top layer from its showing to its hiding.
class TopLayerWhileShown : public QObject {
 public:
  explicit TopLayerWhileShown(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }
  ~TopLayerWhileShown() override {
    if (kept_ != 0) platform::ui::ProcessTopLayer().Release(kept_);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show && kept_ == 0) {
      kept_ = static_cast<std::uint64_t>(window_->winId());
      platform::ui::ProcessTopLayer().Keep(kept_);
    } else if (watched == window_ && event->type() == QEvent::Hide && kept_ != 0) {
      platform::ui::ProcessTopLayer().Release(kept_);
      kept_ = 0;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  std::uint64_t kept_ = 0;
};

}  // namespace

void MakeFloatingWindow(QWidget* window) {
  // The window manager does not manage the window: it lists it nowhere, shows
  // it on every workspace, never marks it as demanding attention and never
  // gives it the keyboard. Not accepting focus keeps Qt from giving it the
  // keyboard itself when it is clicked (Qt sets the focus of an unmanaged
  // window directly), and showing without activating when it is shown.
  window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setFixedSize(window->size());
  // No widget is reachable by Tab either, hidden and zero-sized buttons
  // included.
  window->setFocusPolicy(Qt::NoFocus);
  for (QWidget* widget : window->findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
  new TopLayerWhileShown(window);
  KeepShapeOfArtwork(window);
}

void RefuseCloseRequest(QWidget* window, QCloseEvent* event, const char* why) {
  event->ignore();
  TLOG(1) << "Close request ignored by " << window->objectName().toStdString() << ": " << why;
}
