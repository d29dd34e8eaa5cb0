// Windows kept above every other window, a focused full-screen one included,
// as a desktop's notifications are. Such a window is one the window manager
// does not manage (override-redirect): the manager neither lists it (task
// bars, window switchers), nor ties it to one workspace, nor lets it take
// the keyboard; but the manager may stack its own windows over it, so a
// kept window is raised again whenever a shown window comes to cover it.
//
// Raised, it goes just above the highest window the manager manages, never
// to the top: a window no manager manages that lies higher (a screen
// locker, a menu, another program's notification) stays above it. And
// while the screen is locked, the kept windows are withheld: taken off the
// screen (so that no compositor draws them over the lock) and put back when
// the lock ends; the program that shows them is not told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QRect>

namespace platform::ui {

// One child of the screen's root, in a bottom-to-top stacking order.
struct StackedWindow {
  std::uint64_t id = 0;
  QRect rect;
  bool shown = false;
  // Not managed by the window manager either: a menu, a tool tip, another
  // program's notification. Such a window is shown for a moment and on
  // purpose over what is under it, and is left there.
  bool unmanaged = false;
};

// The kept windows that a shown window managed by the window manager lies
// above and overlaps, bottom first: the ones to raise again, in an order
// that keeps their own stacking among themselves.
std::vector<std::uint64_t> CoveredWindows(const std::vector<StackedWindow>& bottomToTop,
                                          const std::set<std::uint64_t>& kept);

// Where a kept window goes when it is raised or about to be shown: just
// above the window this returns, the highest shown window that the window
// manager manages or that is kept; 0 when none is shown (the window then
// goes to the bottom). Windows no manager manages above that one stay
// above. Several raised at once go one above the other, the lowest first,
// keeping their order.
std::uint64_t RaiseAbove(const std::vector<StackedWindow>& bottomToTop,
                         const std::set<std::uint64_t>& kept);

// Whether a shown window that no window manager manages, and not a kept
// one, covers the whole screen: a screen locker's (i3lock, xsecurelock) or
// a screen saver's window.
bool LockedByStacking(const std::vector<StackedWindow>& bottomToTop,
                      const std::set<std::uint64_t>& kept, const QRect& screen);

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
};

// The stacking of a desktop held in memory, the simulated back end: tests
// show windows and raise them over kept ones, lock the screen, and see the
// kept ones raised again, withheld and put back as on a real display.
class SimulatedStacking : public TopLayer {
 public:
  explicit SimulatedStacking(const QRect& screen = QRect(0, 0, 1920, 1080)) : screen_(screen) {}

  void Keep(std::uint64_t window) override;
  void Release(std::uint64_t window) override;
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }
  bool ScreenLocked() const override { return locked_; }

  // A window shown on top of the others: a program's, one no window manager
  // manages (a locker, a menu), or a kept one, which goes where a kept
  // window is raised to instead.
  void Show(std::uint64_t window, const QRect& rect, bool unmanaged = false);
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
  void Erase(std::uint64_t window);
  void MoveAbove(std::uint64_t window, std::uint64_t sibling);

  const QRect screen_;
  std::vector<StackedWindow> stack_;
  std::set<std::uint64_t> kept_;
  bool desktopSaysLocked_ = false;
  bool locked_ = false;
  int raises_ = 0;
};

// A top layer on the X display of that name: its own connection, watched by
// the Qt event loop of the thread that makes it, hears every change of the
// root's children and of the X screen saver's state, raises the kept windows
// it finds covered and withholds them while the screen is locked. It also
// heeds the desktop's screen saver service on the session bus where one
// runs (SessionLockWord). nullptr when the display cannot be reached.
std::unique_ptr<TopLayer> ConnectX11TopLayer(const std::string& displayName);

// The process's top layer, for the GUI thread: on X11 (Qt's xcb platform)
// the X11 one on Qt's display; else (TAVIX_PLATFORM=sim, offscreen, or no
// display to reach) a SimulatedStacking, where no program's window is shown
// to cover the kept ones.
TopLayer& ProcessTopLayer();

// Replace the process's top layer (tests); nullptr restores the back end.
void SetTopLayerForTesting(TopLayer* layer);

}  // namespace platform::ui
