// What a stream that follows the default endpoint keeps between the sound
// system's notification threads and its own worker.
#pragma once

#include <atomic>

#include "platform/audio/waitable.h"

namespace mixta::audio_capture {

class StreamRouteBase {
 protected:
  void InitSwitchEvent() {
    switchInProgress_ = false;
    switchEvent_.Reset();
    switchCompleteEvent_.Reset();
  }
  // Called on notification threads: one switch at a time.
  void RequestSwitch() {
    if (!switchInProgress_.exchange(true)) switchEvent_.Set();
  }
  void SwitchDone() {
    switchEvent_.Reset();
    switchCompleteEvent_.Reset();
    switchInProgress_ = false;
  }

  bool followDefault_ = false;
  std::atomic<bool> switchInProgress_{false};
  platform::audio::Event switchEvent_{true};
  platform::audio::Event switchCompleteEvent_{true};
};

}  // namespace mixta::audio_capture
