// Windows kept above every other window, a focused full-screen one included,
// as a desktop's notifications are. Such a window is one the window manager
// does not manage (override-redirect): the manager neither lists it (task
// bars, window switchers), nor ties it to one workspace, nor lets it take
// the keyboard; but the manager may stack its own windows over it, so a
// kept window is raised again whenever a shown window comes to cover it.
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

class TopLayer {
 public:
  virtual ~TopLayer() = default;

  // From now on (until Release) the window is raised again whenever a shown
  // window comes to cover it; it is raised at once if one covers it now.
  virtual void Keep(std::uint64_t window) = 0;
  virtual void Release(std::uint64_t window) = 0;
  virtual bool IsKept(std::uint64_t window) const = 0;
};

// The stacking of a desktop held in memory, the simulated back end: tests
// show windows and raise them over kept ones, and see the kept ones raised
// again as on a real display.
class SimulatedStacking : public TopLayer {
 public:
  void Keep(std::uint64_t window) override;
  void Release(std::uint64_t window) override;
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }

  // A window shown on top of the others (a program's, or a kept one).
  void Show(std::uint64_t window, const QRect& rect);
  void Hide(std::uint64_t window);
  // A shown window raised to the top, as a window manager raises a program
  // that takes the keyboard.
  void Raise(std::uint64_t window);
  // The shown windows, bottom to top.
  std::vector<std::uint64_t> ShownBottomToTop() const;
  // How many times a kept window was raised again.
  int raises() const { return raises_; }

 private:
  void RaiseCovered();
  void MoveToTop(std::uint64_t window);

  std::vector<StackedWindow> stack_;
  std::set<std::uint64_t> kept_;
  int raises_ = 0;
};

// A top layer on the X display of that name: its own connection, watched by
// the Qt event loop of the thread that makes it, hears every change of the
// root's children and raises the kept windows it finds covered. nullptr
// when the display cannot be reached.
std::unique_ptr<TopLayer> ConnectX11TopLayer(const std::string& displayName);

// The process's top layer, for the GUI thread: on X11 (Qt's xcb platform)
// the X11 one on Qt's display; else (TAVIX_PLATFORM=sim, offscreen, or no
// display to reach) a SimulatedStacking, where no program's window is shown
// to cover the kept ones.
TopLayer& ProcessTopLayer();

// Replace the process's top layer (tests); nullptr restores the back end.
void SetTopLayerForTesting(TopLayer* layer);

}  // namespace platform::ui
