// A real window manager (openbox, metacity, fluxbox, icewm) on a test's X
// display, as a user's desktop has one: it decides which window is active,
// where keys go, which windows a task bar lists and which workspace is
// shown, and turns a close request (Alt+F4, a task bar's close) into
// WM_DELETE_WINDOW. Started and stopped by pid. Beside it, as on a desktop:
// a compositor and a screen locker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

struct _XDisplay;

namespace testsupport {

class WindowManager {
 public:
  // Starts the manager ("openbox"; "metacity", which also composites;
  // "fluxbox" or "icewm", whose frames no manager manages) on the display
  // and waits until it manages windows.
  // taskBar false: icewm shows no task bar (its menus still open from the
  // keyboard), as a desktop whose panel is another program's.
  explicit WindowManager(const std::string& displayName, const std::string& name = "openbox",
                         bool taskBar = true);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return running_; }

  // The window the manager calls active (_NET_ACTIVE_WINDOW), 0 for none.
  std::uint64_t ActiveWindow() const;
  // Whether the keyboard's focus lies in the window or one of its children.
  bool KeyboardFocusIn(std::uint64_t window) const;
  // The manager's own window (_NET_SUPPORTING_WM_CHECK), where it parks the
  // keyboard when no program is to have it.
  std::uint64_t OwnWindow() const;
  // The window that has the keyboard's focus (0 for none, 1 for the one
  // under the pointer).
  std::uint64_t KeyboardFocus() const;
  // Asks the manager to close the window, as a task bar's or a title bar's
  // close does (_NET_CLOSE_WINDOW); the manager sends the window's program
  // WM_DELETE_WINDOW.
  void RequestClose(std::uint64_t window) const;
  // What a manager sends on such a request, sent to the window itself
  // (WM_DELETE_WINDOW), as for a window it does not manage.
  void DeliverCloseRequest(std::uint64_t window) const;
  // The windows the manager lists for task bars and window switchers
  // (_NET_CLIENT_LIST).
  std::vector<std::uint64_t> ListedWindows() const;
  // The workspace shown (_NET_CURRENT_DESKTOP), -1 when the manager has
  // none; asking the manager to show another, as a pager does.
  long CurrentWorkspace() const;
  void ShowWorkspace(long workspace) const;

 private:
  bool Managing() const;

  ::_XDisplay* display_ = nullptr;
  TempFolder home_;
  std::unique_ptr<ChildProcess> manager_;
  bool running_ = false;
};

// A compositing manager (picom, drawing with XRender, without shadows or
// fading) on a test's X display, started after the window manager as a
// user's session starts it, and stopped by pid.
class CompositingManager {
 public:
  // Whether the program is installed here.
  static bool Installed();
  // Starts it and waits until it owns the screen's compositing selection.
  explicit CompositingManager(const std::string& displayName);
  ~CompositingManager();
  CompositingManager(const CompositingManager&) = delete;
  CompositingManager& operator=(const CompositingManager&) = delete;

  bool running() const { return running_; }
  // Ends it and waits until the selection is free again.
  bool Stop();

 private:
  bool Owned() const;

  ::_XDisplay* display_ = nullptr;
  std::unique_ptr<ChildProcess> compositor_;
  bool running_ = false;
};

// A screen locker on a test's display, as X11 lockers are: windows that no
// window manager manages over the whole screen, holding the keyboard and
// the pointer. i3lock covers it in one colour; xsecurelock covers the root
// but for a pixel at each edge and puts its own windows into the
// compositor's overlay window. Ended by pid, as the password would end it.
class ScreenLocker {
 public:
  enum class Program { kI3lock, kXsecurelock };

  // colour ("rrggbb"): i3lock's.
  ScreenLocker(const std::string& displayName, const std::string& colour,
               Program program = Program::kI3lock);
  ~ScreenLocker();
  ScreenLocker(const ScreenLocker&) = delete;
  ScreenLocker& operator=(const ScreenLocker&) = delete;

  // Whether it started and still runs.
  bool Running();
  // Ends the lock; true once the locker is gone.
  bool Unlock();

 private:
  std::unique_ptr<ChildProcess> locker_;
};

}  // namespace testsupport
