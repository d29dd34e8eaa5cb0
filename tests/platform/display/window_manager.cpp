#include "tests/platform/display/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>

namespace testsupport {

namespace {

// A window property holding one window id (type WINDOW), 0 without it.
Window WindowProperty(Display* display, Window window, const char* name) {
  const Atom property = XInternAtom(display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    found = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

WindowManager::WindowManager(const std::string& displayName)
    : display_(XOpenDisplay(displayName.c_str())) {
  if (display_ == nullptr) return;
  openbox_ = std::make_unique<ChildProcess>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"},
                                            std::map<std::string, std::string>{{"DISPLAY", displayName}});
  if (!openbox_->started()) return;
  running_ = WaitUntil([this] { return Managing() || openbox_->WaitFor(std::chrono::milliseconds(0)); },
                       std::chrono::seconds(30)) &&
             Managing();
}

WindowManager::~WindowManager() {
  if (openbox_ && openbox_->started()) {
    openbox_->Signal(SIGTERM);
    if (!openbox_->WaitFor(std::chrono::seconds(10))) openbox_->Signal(SIGKILL);
  }
  openbox_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool WindowManager::Managing() const {
  // A manager names a window of its own on the root window, and that window
  // names itself: a stale name left by a manager that died does not count.
  const Window root = DefaultRootWindow(display_);
  const Window check = WindowProperty(display_, root, "_NET_SUPPORTING_WM_CHECK");
  if (check == 0) return false;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool named = WindowProperty(display_, check, "_NET_SUPPORTING_WM_CHECK") == check;
  XSync(display_, False);
  XSetErrorHandler(previous);
  return named;
}

std::uint64_t WindowManager::ActiveWindow() const {
  return WindowProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
}

std::uint64_t WindowManager::OwnWindow() const {
  return WindowProperty(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK");
}

std::uint64_t WindowManager::KeyboardFocus() const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

bool WindowManager::KeyboardFocusIn(std::uint64_t window) const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  const Window root = DefaultRootWindow(display_);
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool inside = false;
  // Up from the focused window to the root: the window or one of its
  // ancestors is the one asked about.
  while (focus != None && focus != PointerRoot && focus != root) {
    if (focus == static_cast<Window>(window)) {
      inside = true;
      break;
    }
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &rootReturn, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  return inside;
}

void WindowManager::RequestClose(std::uint64_t window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window);
  event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // a pager or task bar asks, as a user's click there
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
}

}  // namespace testsupport
