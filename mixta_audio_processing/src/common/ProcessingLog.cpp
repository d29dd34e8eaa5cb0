/*
 * Keeps the library's single log slot as a function-local static, created on first use; the public
 * setter stores the callback in it.
 */
#include "common/ProcessingLog.h"

#include "mixta_audio_processing/MixtaAudioProcessingLog.h"

namespace mixta_ap {

platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

}  // namespace mixta_ap

void SetMixtaAudioProcessingLogCallback(LogCallback callback) { mixta_ap::LogSlot().Set(callback); }
