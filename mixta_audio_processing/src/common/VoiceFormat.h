// What the voice-processing modules accept: mono 16-bit at 8, 16 or 32 kHz,
// in frames of 80 samples at 8 kHz and 160 above.
#pragma once

#include "common/ProcessingLog.h"

namespace mixta_ap {

inline bool VoiceRateSupported(int sampleRate) {
  return sampleRate == 8000 || sampleRate == 16000 || sampleRate == 32000;
}

inline int VoiceFrameSamples(int sampleRate) { return sampleRate == 8000 ? 80 : 160; }

// The Init check of every voice-processing module: false, with the module's
// log line ("aec init params error, ..."), for a format it does not take.
inline bool VoiceFormatAccepted(const char* file, const char* function, const char* module,
                                int channels, int sampleRate, int bitsPerSample) {
  if (channels != 1 || bitsPerSample != 16) {
    AP_LOG(file, function, 1) << module << " init params error, channels:" << channels
                              << " | bitsPerSamle:" << bitsPerSample;
    return false;
  }
  if (!VoiceRateSupported(sampleRate)) {
    AP_LOG(file, function, 1) << module << " init params error, sampleRate:" << sampleRate;
    return false;
  }
  return true;
}

}  // namespace mixta_ap
