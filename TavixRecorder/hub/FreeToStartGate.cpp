/*
 * Updates the shown-window count behind IsFree from HidControlMsg values, given directly or inside
 * a hub value.
 */
#include "hub/FreeToStartGate.h"

void FreeToStartGate::Apply(HidControlMsg message) {
  if (message == DisableControl) {
    // Atomic, since several hub workers may apply reports at once.
    shownWindows_.fetch_add(1);
  } else if (message == EnableControl) {
    shownWindows_.fetch_sub(1);
  }
}

bool FreeToStartGate::Apply(const mvp::any& value) {
  if (!mvp::holds<HidControlMsg>(value)) return false;
  Apply(mvp::any_cast<HidControlMsg>(value));
  return true;
}
