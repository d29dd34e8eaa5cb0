/*
 * Opens its own X connection, maps a full-size override-redirect window raised, and starts a
 * thread that drains that connection's events, counting each ConfigureNotify as a restack and
 * raising the window again whenever it becomes partly or fully obscured.
 */
#include "tests/platform/ui/self_raising_cover.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace testsupport {

SelfRaisingCover::SelfRaisingCover(const std::string& displayName, int width, int height,
                                   std::uint32_t colour)
    : display_(XOpenDisplay(displayName.c_str())) {
  // Without a connection no window or thread exists, so shown() stays false.
  if (display_ == nullptr) return;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  attributes.event_mask = StructureNotifyMask | VisibilityChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
  thread_ = std::thread([this] { Answer(); });
}

SelfRaisingCover::~SelfRaisingCover() {
  // The thread must stop before the window and connection it uses are destroyed; the 50 ms poll
  // bounds the join's wait.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_ == nullptr) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void SelfRaisingCover::Answer() {
  pollfd watch{ConnectionNumber(display_), POLLIN, 0};
  while (!stop_) {
    // Events already queued would not wake poll, so all are drained first.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify) ++restacks_;
      if (event.type == VisibilityNotify && event.xvisibility.state != VisibilityUnobscured) {
        XRaiseWindow(display_, window_);
        XFlush(display_);
      }
    }
    poll(&watch, 1, 50);
  }
}

}  // namespace testsupport
