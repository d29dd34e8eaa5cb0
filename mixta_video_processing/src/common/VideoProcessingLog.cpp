/*
 * Holds the library's single log callback slot and lets the host install the callback that
 * receives every VP_LOG line.
 */
#include "common/VideoProcessingLog.h"

#include "mixta_video_processing/MixtaVideoProcessingLog.h"

namespace mixta_vp {

// A function-local static, so the slot exists on first use, even when logging comes before any
// callback is set.
platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

}  // namespace mixta_vp

void SetMixtaVideoProcessingLogCallback(LogCallback callback) { mixta_vp::LogSlot().Set(callback); }
