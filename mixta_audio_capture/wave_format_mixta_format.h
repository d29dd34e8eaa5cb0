// Between the stream format record and the library's format bits.
#pragma once

#include <string>

#include "platform/audio/sound_types.h"

namespace mixta::audio_capture {

class WaveFormatMixtaFormat {
 public:
  // The format bits of a stream format; kNotImplemented for formats that are
  // neither integer PCM nor float.
  static platform::audio::Result Convert(const platform::audio::WaveFormat& format,
                                         unsigned long* bits);
  // Coerces a mix format in place to integer or float samples of that width,
  // keeping channels and rate.
  static platform::audio::Result WaveFormatEdit(bool integer, int width,
                                                platform::audio::WaveFormat* format);
  // Width and kind asked for by format bits; unknown bits mean 16-bit PCM.
  static void RequestedSample(unsigned long bits, bool* integer, int* width);
  // The names of the speakers of an extensible format's channel mask, each
  // followed by a space; logged.
  static std::string WaveSpeakerPosition(const platform::audio::WaveFormat& format);
};

}  // namespace mixta::audio_capture
