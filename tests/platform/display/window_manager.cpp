#include "tests/platform/display/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

namespace testsupport {

namespace {

constexpr char kPicom[] = "/usr/bin/picom";
constexpr char kI3lock[] = "/usr/bin/i3lock";
constexpr char kXsecurelock[] = "/usr/bin/xsecurelock";

// The values of a 32-bit window property of that type, none without it.
std::vector<unsigned long> LongsProperty(Display* display, Window window, const char* name,
                                         Atom expectedType) {
  const Atom property = XInternAtom(display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, expectedType, &type, &format,
                         &count, &after, &data) == Success &&
      type == expectedType && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// A window property holding one window id (type WINDOW), 0 without it.
Window WindowProperty(Display* display, Window window, const char* name) {
  const std::vector<unsigned long> found = LongsProperty(display, window, name, XA_WINDOW);
  return found.size() == 1 ? static_cast<Window>(found[0]) : 0;
}

// A client message of that type about the window, with two values, sent to
// the receiver.
void SendMessage(Display* display, Window about, Window receiver, long mask, const char* type,
                 long first, long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(display, receiver, False, mask, &event);
  XSync(display, False);
}

// A request to the window manager, which hears them on the root window.
void SendRequest(Display* display, Window about, const char* type, long first, long second) {
  SendMessage(display, about, DefaultRootWindow(display),
              SubstructureRedirectMask | SubstructureNotifyMask, type, first, second);
}

// Starts a program of the desktop on the display; true once ready() holds,
// false when the program ended or 30 s passed first.
bool StartOnDisplay(std::unique_ptr<ChildProcess>& process, const std::string& program,
                    const std::vector<std::string>& arguments, const std::string& displayName,
                    const std::function<bool()>& ready,
                    std::map<std::string, std::string> environment = {}) {
  environment["DISPLAY"] = displayName;
  process = std::make_unique<ChildProcess>(program, arguments, environment);
  if (!process->started()) return false;
  return WaitUntil([&] { return ready() || process->WaitFor(std::chrono::milliseconds(0)); },
                   std::chrono::seconds(30)) &&
         ready();
}

// fluxbox's settings from the system's defaults, in the home it is given:
// without them it writes them at its start and then syncs every file system
// of the machine, which waits as long as any drive does not answer (a test's
// paused FUSE drive). Its own background is left out: the desktop stays
// plain.
void SeedFluxboxSettings(const std::string& home) {
  const std::filesystem::path folder = std::filesystem::path(home) / ".fluxbox";
  const std::filesystem::path defaults = "/etc/X11/fluxbox";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const char* file : {"init", "keys", "apps"}) {
    std::filesystem::copy_file(defaults / file, folder / file, error);
  }
  std::filesystem::copy_file(defaults / "window.menu", folder / "windowmenu", error);
  std::ofstream(folder / "menu") << "[begin] (fluxbox)\n[end]\n";
  std::ofstream(folder / "overlay") << "background: none\n";
}

// Ends the program by its pid, forcibly when it lingers.
void EndByPid(std::unique_ptr<ChildProcess>& process) {
  if (process && process->started()) {
    process->Signal(SIGTERM);
    if (!process->WaitFor(std::chrono::seconds(10))) process->Signal(SIGKILL);
    process->WaitFor(std::chrono::seconds(10));
  }
  process.reset();
}

}  // namespace

WindowManager::WindowManager(const std::string& displayName, const std::string& name, bool taskBar)
    : display_(XOpenDisplay(displayName.c_str())) {
  if (display_ == nullptr) return;
  if (name == "fluxbox" || name == "icewm") {
    // Their frames are windows no manager manages. They keep their settings
    // files in the home: one of the test's own, so they start from their
    // defaults.
    if (name == "fluxbox") SeedFluxboxSettings(home_.path());
    if (name == "icewm" && !taskBar) {
      const std::filesystem::path folder = std::filesystem::path(home_.path()) / ".icewm";
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      std::ofstream(folder / "preferences") << "ShowTaskBar=0\n";
    }
    running_ = StartOnDisplay(manager_, "/usr/bin/" + name, {}, displayName,
                              [this] { return Managing(); }, {{"HOME", home_.path()}});
    return;
  }
  // No session manager. openbox draws nothing but frames; metacity also
  // composites the screen (windows' transparent parts show what is under).
  running_ = StartOnDisplay(manager_, "/usr/bin/" + name, {"--sm-disable"}, displayName,
                            [this] { return Managing(); });
}

WindowManager::~WindowManager() {
  EndByPid(manager_);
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
  // A pager or task bar asks (2), as a user's click there.
  SendRequest(display_, static_cast<Window>(window), "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

void WindowManager::DeliverCloseRequest(std::uint64_t window) const {
  SendMessage(display_, static_cast<Window>(window), static_cast<Window>(window), NoEventMask,
              "WM_PROTOCOLS", static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)),
              CurrentTime);
}

std::vector<std::uint64_t> WindowManager::ListedWindows() const {
  const auto listed = LongsProperty(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
  return std::vector<std::uint64_t>(listed.begin(), listed.end());
}

long WindowManager::CurrentWorkspace() const {
  const auto current =
      LongsProperty(display_, DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  return current.size() == 1 ? static_cast<long>(current[0]) : -1;
}

void WindowManager::ShowWorkspace(long workspace) const {
  SendRequest(display_, DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP", workspace, CurrentTime);
}

bool CompositingManager::Installed() { return access(kPicom, X_OK) == 0; }

CompositingManager::CompositingManager(const std::string& displayName)
    : display_(XOpenDisplay(displayName.c_str())) {
  if (display_ == nullptr || !Installed()) return;
  // No configuration of the machine's: its defaults draw no shadows and fade
  // nothing, so what the screen shows is the windows themselves.
  running_ = StartOnDisplay(compositor_, kPicom, {"--backend", "xrender", "--config", "/dev/null"},
                            displayName, [this] { return Owned(); });
}

CompositingManager::~CompositingManager() {
  Stop();
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool CompositingManager::Stop() {
  EndByPid(compositor_);
  running_ = false;
  return display_ != nullptr && WaitUntil([this] { return !Owned(); }, std::chrono::seconds(30));
}

bool CompositingManager::Owned() const {
  const Atom selection =
      XInternAtom(display_, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(display_))).c_str(), False);
  return XGetSelectionOwner(display_, selection) != None;
}

ScreenLocker::ScreenLocker(const std::string& displayName, const std::string& colour, Program program) {
  const char* path = program == Program::kI3lock ? kI3lock : kXsecurelock;
  if (access(path, X_OK) != 0) return;
  // i3lock in the foreground (-n), so that its pid is the locker's;
  // xsecurelock always is.
  const std::vector<std::string> arguments =
      program == Program::kI3lock ? std::vector<std::string>{"-n", "-c", colour} : std::vector<std::string>{};
  locker_ = std::make_unique<ChildProcess>(path, arguments,
                                           std::map<std::string, std::string>{{"DISPLAY", displayName}});
}

ScreenLocker::~ScreenLocker() { Unlock(); }

bool ScreenLocker::Running() {
  return locker_ && locker_->started() && !locker_->WaitFor(std::chrono::milliseconds(0));
}

bool ScreenLocker::Unlock() {
  if (!locker_ || !locker_->started()) return true;
  EndByPid(locker_);
  return true;
}

}  // namespace testsupport
