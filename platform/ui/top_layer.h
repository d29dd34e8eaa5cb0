// Windows kept above every other window, a focused full-screen one included,
// as a desktop's notifications are. Such a window is one the window manager
// does not manage (override-redirect): the manager neither lists it (task
// bars, window switchers), nor ties it to one workspace, nor lets it take
// the keyboard; but the manager may stack its own windows over it, so a
// kept window is raised again whenever a shown window comes to cover it.
//
// Raised, it goes just above the highest window of the user's programs,
// never to the top: a window no manager manages that lies higher (a menu,
// another program's notification, a screen locker) stays above it. And
// while the screen is locked, the kept windows are withheld: taken off the
// screen (so that no compositor draws them over the lock), stacked under
// the locker's windows, and put back when the lock ends; the program that
// shows them is not told.
//
// A lock is what covers the user's screen from above and holds the user
// out. The desktop's own word tells it where there is one (the X screen
// saver extension, the session's screen saver services); otherwise the
// stacking does: windows no manager manages, not the manager's frames,
// taking clicks, above every window of the user's programs, that together
// cover every monitor, while another program holds both the keyboard and
// the pointer (as every locker does). A lock is what lies over everything:
// its windows are one program's, and a window at the bottom of the stacking
// that another program's window lies over (a live wallpaper under a
// window manager's menu) is none of a lock's, nor is any window that a
// menu of the window manager lies over. A window that covers a
// monitor and holds nothing (a kiosk program, flameshot's overlay, a video
// wall, a layer drawn over the screen) is no lock either: the kept windows
// go above it, once it has stayed a moment. When in doubt, the windows are
// shown.
//
// A window that raises itself whenever something comes over it would trade
// places with the kept windows without end; they are raised again at most
// a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QRect>

namespace platform::ui {

// One child of the screen's root, in a bottom-to-top stacking order.
struct StackedWindow {
  std::uint64_t id = 0;
  QRect rect;
  bool shown = false;
  // Placed by its own program, not by the window manager (override-redirect):
  // a menu, a tool tip, another program's notification, a screen locker,
  // shown on purpose over what is under it, and left there.
  bool unmanaged = false;
  // Holds a window the window manager manages: the manager's own frame
  // around a program (fluxbox and icewm make their frames unmanaged
  // windows). It counts as the program's.
  bool holdsClient = false;
  // Takes no clicks, which go to what lies under it (an empty input shape).
  bool clickThrough = false;
  // The program that made it (its connection to the display); windows of
  // one owner are one program's.
  std::uint64_t owner = 0;
  // Made by the window manager itself (its menus, its panels): it opens
  // them over what the user sees, and never over a locker, which holds
  // the keyboard and the pointer.
  bool managers = false;
};

// What the stacking says of a lock.
struct StackingLock {
  // The windows of a cover, largest first, none without one: shown windows
  // of one program, no manager manages, not kept and not the manager's
  // frames, taking clicks, above every shown window of the user's programs,
  // that together cover every monitor (a monitor's outermost 2 pixels may
  // stay free). A window with no other program's window under it (at the
  // bottom) is not part of one while another program's window lies over it,
  // nor is one that a window of the window manager lies over.
  std::vector<std::uint64_t> cover;
  // A cover while another program holds the keyboard and the pointer.
  bool locked = false;
  // Shown windows no manager manages, not kept, not frames and taking
  // clicks, that each cover a whole monitor, wherever they lie: what the
  // kept windows go above while they lock nothing.
  std::vector<std::uint64_t> monitorCovers;
};

// monitors: where the screen's pictures go, in the root's coordinates.
// inputHeld: another program holds both the keyboard and the pointer.
StackingLock LockedByStacking(const std::vector<StackedWindow>& bottomToTop,
                              const std::set<std::uint64_t>& kept,
                              const std::vector<QRect>& monitors, bool inputHeld);

// The kept windows that a shown window of the user's programs (or of the
// passed ones) lies above and overlaps, bottom first: the ones to raise
// again, in an order that keeps their own stacking among themselves.
// passed: windows no manager manages that kept ones go above all the same
// (a cover that locks nothing).
std::vector<std::uint64_t> CoveredWindows(const std::vector<StackedWindow>& bottomToTop,
                                          const std::set<std::uint64_t>& kept,
                                          const std::vector<std::uint64_t>& passed = {});

// Where a kept window goes when it is raised or about to be shown: just
// above the window this returns, the highest shown window of the user's
// programs, kept or passed; 0 when none is shown (the window then goes to
// the bottom). Windows no manager manages above that one stay above.
// Several raised at once go one above the other, the lowest first, keeping
// their order.
std::uint64_t RaiseAbove(const std::vector<StackedWindow>& bottomToTop,
                         const std::set<std::uint64_t>& kept,
                         const std::vector<std::uint64_t>& passed = {});

class TopLayer {
 public:
  virtual ~TopLayer() = default;

  // From now on (until Release) the window is raised again whenever a shown
  // window comes to cover it; it is raised at once if one covers it now.
  virtual void Keep(std::uint64_t window) = 0;
  virtual void Release(std::uint64_t window) = 0;
  virtual bool IsKept(std::uint64_t window) const = 0;
  // Whether the screen is locked now, so that the kept windows are withheld;
  // what the back end last learnt.
  virtual bool ScreenLocked() const = 0;

  // changed runs on the layer's thread each time ScreenLocked() changes, for
  // as long as the returned watch is held. While a watch is held the lock is
  // followed even with no window kept, and it is looked at again soon.
  std::shared_ptr<void> WatchLock(std::function<void()> changed);

 protected:
  // Back ends: what they have just learnt of the lock.
  void Learnt(bool locked);
  bool Watched() const;

 private:
  // Asks the back end to look at the lock again soon (not at once: the
  // caller may be in the middle of something a change would touch).
  virtual void LookSoon() {}

  std::vector<std::weak_ptr<std::function<void()>>> watches_;
  bool told_ = false;
};

// The stacking of a desktop held in memory, the simulated back end: tests
// show windows and raise them over kept ones, lock the screen, and see the
// kept ones raised again, withheld and put back as on a real display.
class SimulatedStacking : public TopLayer {
 public:
  explicit SimulatedStacking(const QRect& screen = QRect(0, 0, 1920, 1080)) : monitors_{screen} {}
  // A screen whose pictures go to these monitors.
  explicit SimulatedStacking(std::vector<QRect> monitors) : monitors_(std::move(monitors)) {}

  void Keep(std::uint64_t window) override;
  void Release(std::uint64_t window) override;
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }
  bool ScreenLocked() const override { return locked_; }

  // A window shown on top of the others: a program's, one no window manager
  // manages (a locker, a menu), or a kept one, which goes where a kept
  // window is raised to instead. owner: the program that shows it, 0 for
  // one of its own.
  void Show(std::uint64_t window, const QRect& rect, bool unmanaged = false, std::uint64_t owner = 0);
  // Another program (a locker) comes to hold the keyboard and the pointer,
  // or lets them go.
  void SetInputHeld(bool held);
  void Hide(std::uint64_t window);
  // A shown window raised to the top, as a window manager raises a program
  // that takes the keyboard.
  void Raise(std::uint64_t window);
  // What the desktop says over its screen saver interfaces.
  void SetDesktopSaysLocked(bool locked);
  // The windows drawn on the screen, bottom to top (not the withheld ones).
  std::vector<std::uint64_t> ShownBottomToTop() const;
  // How many times a kept window was raised again.
  int raises() const { return raises_; }

 private:
  void Update();
  std::vector<std::uint64_t> KeptBottomToTop() const;
  void Erase(std::uint64_t window);
  void MoveAbove(std::uint64_t window, std::uint64_t sibling);

  const std::vector<QRect> monitors_;
  std::vector<StackedWindow> stack_;
  std::set<std::uint64_t> kept_;
  bool desktopSaysLocked_ = false;
  bool inputHeld_ = false;
  bool locked_ = false;
  int raises_ = 0;
};

// A top layer on the X display of that name: its own connection, watched by
// the Qt event loop of the thread that makes it, hears every change of the
// root's children and of the X screen saver's state, raises the kept windows
// it finds covered and withholds them while the screen is locked. It also
// heeds the desktop's screen saver service on the session bus where one
// runs (SessionLockWord). Whether another program holds the keyboard and the
// pointer is asked in a way that can never take them: a grab of a window of
// its own that is never shown, which the X server refuses either way, saying
// whether another program holds them. The monitors come from RandR. Each
// change of why the kept windows are withheld or shown is logged once.
// nullptr when the display cannot be reached.
std::unique_ptr<TopLayer> ConnectX11TopLayer(const std::string& displayName);

// The process's top layer, for the GUI thread: on X11 (Qt's xcb platform)
// the X11 one on Qt's display; else (TAVIX_PLATFORM=sim, offscreen, or no
// display to reach) a SimulatedStacking, where no program's window is shown
// to cover the kept ones.
TopLayer& ProcessTopLayer();

// Replace the process's top layer (tests); nullptr restores the back end.
void SetTopLayerForTesting(TopLayer* layer);

// How often the kept windows are raised again: a few raises at once, then
// one each `every`, so that a window answering each raise with its own
// cannot keep the display busy trading places with them.
class RaiseBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RaiseBudget(int burst, std::chrono::milliseconds every) : burst_(burst), every_(every) {}

  // Whether a raise may be made now; it is counted when so.
  bool Take(TimePoint now);
  // How long from now until Take grants one again (0 when it would now).
  std::chrono::milliseconds UntilNext(TimePoint now) const;
  // Whether the whole burst may be taken again.
  bool Rested(TimePoint now) const;

 private:
  void Refill(TimePoint now);

  const int burst_;
  const std::chrono::milliseconds every_;
  int left_ = burst_;
  // Since when the next raise is being earned.
  TimePoint earning_{};
};

}  // namespace platform::ui
