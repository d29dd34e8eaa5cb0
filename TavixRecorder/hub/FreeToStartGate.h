// Whether start and stop requests from outside (the board, the remote
// controller, the tray menu, a second launch) may be obeyed now.
//
// The tip window, the microphone chooser and the saving animation report each
// show and hide as View_ViewModel_ControlMsg, posted to the hub's workers, so
// a show and a hide may arrive in either order. Counting shown windows instead
// of keeping the last report makes the result independent of that order.
#pragma once

#include <atomic>

#include "hub/MvpType.h"
#include "hub/any.h"

class FreeToStartGate {
 public:
  // DisableControl counts one more shown window, EnableControl one less;
  // other values change nothing.
  void Apply(HidControlMsg message);

  // Applies a hub value; false (and nothing changed) when it holds no
  // HidControlMsg.
  bool Apply(const mvp::any& value);

  // Free while no window is counted as shown.
  bool IsFree() const { return shownWindows_.load() <= 0; }

 private:
  std::atomic<int> shownWindows_{0};
};
