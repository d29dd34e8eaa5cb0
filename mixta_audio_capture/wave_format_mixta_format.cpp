/*
 * Maps between the sound system's WaveFormat record and the library's format bits, in both
 * directions, through static functions that keep no state. Convert reads the tag, or the
 * sub-format of an extensible record, together with bits per sample to choose float or integer
 * bits. RequestedSample turns bits back into a sample kind and width, which WaveFormatEdit then
 * writes into a mix format in place. WaveSpeakerPosition names the speakers set in a channel mask,
 * for the log.
 */
#include "mixta_audio_capture/wave_format_mixta_format.h"

#include "mixta_audio_capture/capture_log.h"
#include "mixta_audio_capture/mixta_audio_capture.h"

namespace mixta::audio_capture {

using platform::audio::Result;
using platform::audio::WaveFormat;
namespace code = platform::audio::code;

namespace {

constexpr const char* kFile = "wave_format_mixta_format";

// Only widths 32 and 64 have float bits; any other width gives kMixtaFormatUnknown rather than an
// error, so FloatBits(16) yields unknown bits while Convert still returns Ok.
unsigned long FloatBits(int width) {
  if (width == 32) return kMixtaFormatFloat32;
  if (width == 64) return kMixtaFormatFloat64;
  return kMixtaFormatUnknown;
}

// Integer widths 8, 16, 24 and 32 map to bits; any other width, for example 20-bit PCM, gives
// kMixtaFormatUnknown while the caller still reports success.
unsigned long PcmBits(int width) {
  switch (width) {
    case 8:
      return kMixtaFormatInt8;
    case 16:
      return kMixtaFormatInt16;
    case 24:
      return kMixtaFormatInt24;
    case 32:
      return kMixtaFormatInt32;
    default:
      return kMixtaFormatUnknown;
  }
}

// The array index is the bit position in channelMask: bit 0 names the first entry. There are 18
// names, so only bits 0 to 17 are looked up.
const char* const kSpeakerNames[] = {
    "SPEAKER_FRONT_LEFT",
    "SPEAKER_FRONT_RIGHT",
    "SPEAKER_FRONT_CENTER",
    "SPEAKER_LOW_FREQUENCY",
    "SPEAKER_BACK_LEFT",
    "SPEAKER_BACK_RIGHT",
    "SPEAKER_FRONT_LEFT_OF_CENTER",
    "SPEAKER_FRONT_RIGHT_OF_CENTER",
    "SPEAKER_BACK_CENTER",
    "SPEAKER_SIDE_LEFT",
    "SPEAKER_SIDE_RIGHT",
    "SPEAKER_TOP_CENTER",
    "SPEAKER_TOP_FRONT_LEFT",
    "SPEAKER_TOP_FRONT_CENTER",
    "SPEAKER_TOP_FRONT_RIGHT",
    "SPEAKER_TOP_BACK_LEFT",
    "SPEAKER_TOP_BACK_CENTER",
    "SPEAKER_TOP_BACK_RIGHT",
};

}  // namespace

// The plain tags decide by themselves; for the extensible tag the sub-format decides. *bits is
// written only on the Ok paths and keeps its earlier value on an error. For example, an extensible
// float record at 32 bits gives kMixtaFormatFloat32.
Result WaveFormatMixtaFormat::Convert(const WaveFormat& format, unsigned long* bits) {
  const int width = format.bitsPerSample;
  if (format.tag == WaveFormat::kTagFloat) {
    *bits = FloatBits(width);
    return Result::Ok();
  }
  if (format.tag == WaveFormat::kTagPcm) {
    *bits = PcmBits(width);
    return Result::Ok();
  }
  if (format.tag == WaveFormat::kTagExtensible) {
    using Sub = WaveFormat::SubFormat;
    switch (format.subFormat) {
      case Sub::kFloat:
        *bits = FloatBits(width);
        return Result::Ok();
      case Sub::kPcm:
        *bits = PcmBits(width);
        return Result::Ok();
      // The DRM, A-law, μ-law and ADPCM sub-formats are only logged here, and then fall through to
      // the kNotImplemented result below.
      case Sub::kDrm:
        MIXTA_LOG(kFile, "WaveFormatMixtaFormat::Convert", 2) << "no support format: DRM";
        break;
      case Sub::kALaw:
        MIXTA_LOG(kFile, "WaveFormatMixtaFormat::Convert", 2) << "no support format: A-law";
        break;
      case Sub::kMuLaw:
        MIXTA_LOG(kFile, "WaveFormatMixtaFormat::Convert", 2) << "no support format: μ-law";
        break;
      case Sub::kAdpcm:
        MIXTA_LOG(kFile, "WaveFormatMixtaFormat::Convert", 2) << "no support format: ADPCM";
        break;
      default:
        break;
    }
  }
  // Reached by any other tag and by any extensible sub-format that is neither PCM nor float.
  return Result::Error(code::kNotImplemented, "format not implemented");
}

// *integer is set to true first, so only the two float cases clear it. The default branch covers
// kMixtaFormatInt16 as well as unknown bits, and both of these give 16-bit integer samples.
void WaveFormatMixtaFormat::RequestedSample(unsigned long bits, bool* integer, int* width) {
  *integer = true;
  switch (bits) {
    case kMixtaFormatInt8:
      *width = 8;
      break;
    case kMixtaFormatInt24:
      *width = 24;
      break;
    case kMixtaFormatInt32:
      *width = 32;
      break;
    case kMixtaFormatFloat32:
      *integer = false;
      *width = 32;
      break;
    case kMixtaFormatFloat64:
      *integer = false;
      *width = 64;
      break;
    default:
      *width = 16;
      break;
  }
}

// A plain tag on either side is simply rewritten as the target tag. For example, integer=true and
// width 16 on a float record give a PCM tag with 16 bits per sample. An extensible record keeps
// its tag and changes its valid bits and sub-format instead. Any other tag, or any other
// sub-format, is refused before any field of the record is changed.
Result WaveFormatMixtaFormat::WaveFormatEdit(bool integer, int width, WaveFormat* format) {
  using Sub = WaveFormat::SubFormat;
  const char* function = "WaveFormatMixtaFormat::WaveFormatEdit";
  const uint16_t fromTag = integer ? WaveFormat::kTagFloat : WaveFormat::kTagPcm;
  const uint16_t toTag = integer ? WaveFormat::kTagPcm : WaveFormat::kTagFloat;
  if (format->tag == fromTag || format->tag == toTag) {
    format->tag = toTag;
  } else if (format->tag == WaveFormat::kTagExtensible) {
    if (format->subFormat != Sub::kPcm && format->subFormat != Sub::kFloat) {
      MIXTA_LOG(kFile, function, 3) << "Don't know how to coerce mix format to int-16";
      return Result::Error(code::kUnexpected, "unexpected sub-format");
    }
    format->validBitsPerSample = static_cast<uint16_t>(width);
    format->subFormat = integer ? Sub::kPcm : Sub::kFloat;
  } else {
    MIXTA_LOG(kFile, function, 3) << "Don't know how to coerce WAVEFORMATEX with wFormatTag = "
                                  << format->tag << " to int-16";
    return Result::Error(code::kUnexpected, "unexpected tag");
  }
  // This is reached on both the plain path and the extensible path, so bitsPerSample always
  // follows the requested width whenever the result is Ok.
  format->bitsPerSample = static_cast<uint16_t>(width);
  format->Complete();
  return Result::Ok();
}

// A non-extensible format gives an empty string and nothing is logged. For example, a mask of 0x3
// gives "SPEAKER_FRONT_LEFT SPEAKER_FRONT_RIGHT ".
std::string WaveFormatMixtaFormat::WaveSpeakerPosition(const WaveFormat& format) {
  if (format.tag != WaveFormat::kTagExtensible) return {};
  std::string names;
  // Mask bits above 17 have no name and are skipped without a sign.
  for (unsigned bit = 0; bit < sizeof kSpeakerNames / sizeof kSpeakerNames[0]; ++bit) {
    if (format.channelMask & (1u << bit)) {
      names += kSpeakerNames[bit];
      names += ' ';
    }
  }
  MIXTA_LOG(kFile, "WaveFormatMixtaFormat::WaveSpeakerPosition", 1) << names;
  return names;
}

}  // namespace mixta::audio_capture
