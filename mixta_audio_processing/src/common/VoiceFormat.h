// What the voice-processing modules accept: mono 16-bit at 8, 16 or 32 kHz,
// in frames of 80 samples at 8 kHz and 160 above.
#pragma once

namespace mixta_ap {

inline bool VoiceRateSupported(int sampleRate) {
  return sampleRate == 8000 || sampleRate == 16000 || sampleRate == 32000;
}

inline int VoiceFrameSamples(int sampleRate) { return sampleRate == 8000 ? 80 : 160; }

}  // namespace mixta_ap
