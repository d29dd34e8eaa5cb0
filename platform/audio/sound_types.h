// Sound endpoints in our own names: flows, roles, results and the stream
// format record that the capture code negotiates with.
#pragma once

#include <cstdint>
#include <string>

namespace platform::audio {

enum class Flow { kRender = 0, kCapture = 1 };
enum class Role { kConsole = 0, kMultimedia = 1, kCommunications = 2 };

// Result codes keep the values of the system the callers were written for,
// so that logged codes read the same as before.
namespace code {
constexpr int32_t kOk = 0;
constexpr int32_t kFalse = 1;  // succeeded with a closest match
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kUnexpected = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr int32_t kNotFound = static_cast<int32_t>(0x80070490u);
constexpr int32_t kNotInitialized = static_cast<int32_t>(0x88890001u);
constexpr int32_t kAlreadyInitialized = static_cast<int32_t>(0x88890002u);
constexpr int32_t kDeviceInvalidated = static_cast<int32_t>(0x88890004u);
constexpr int32_t kUnsupportedFormat = static_cast<int32_t>(0x88890008u);
constexpr int32_t kBufferTooLarge = static_cast<int32_t>(0x88890006u);
constexpr int32_t kServiceNotRunning = static_cast<int32_t>(0x88890010u);
}  // namespace code

struct Result {
  int32_t code = code::kOk;
  std::string message;  // what went wrong, in words; empty on success

  bool Failed() const { return code < 0; }
  bool Succeeded() const { return code >= 0; }
  static Result Ok() { return {}; }
  static Result Error(int32_t value, std::string text) { return {value, std::move(text)}; }
};

// The stream format record: a tag, and for the extensible tag a sub-format.
struct WaveFormat {
  static constexpr uint16_t kTagPcm = 1;
  static constexpr uint16_t kTagFloat = 3;
  static constexpr uint16_t kTagExtensible = 0xFFFE;

  enum class SubFormat { kNone, kPcm, kFloat, kDrm, kALaw, kMuLaw, kAdpcm, kOther };

  uint16_t tag = kTagPcm;
  uint16_t channels = 2;
  uint32_t sampleRate = 48000;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 16;
  // Extensible form only.
  uint16_t validBitsPerSample = 0;
  uint32_t channelMask = 0;
  SubFormat subFormat = SubFormat::kNone;

  bool IsFloat() const {
    return tag == kTagFloat || (tag == kTagExtensible && subFormat == SubFormat::kFloat);
  }
  bool IsPcm() const {
    return tag == kTagPcm || (tag == kTagExtensible && subFormat == SubFormat::kPcm);
  }
  // A sample layout the layer can read and convert: 8/16/24/32-bit integers
  // or 32/64-bit floats.
  bool HasConvertibleSamples() const {
    if (IsFloat()) return bitsPerSample == 32 || bitsPerSample == 64;
    if (IsPcm()) {
      return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 ||
             bitsPerSample == 32;
    }
    return false;
  }
  // Fills blockAlign and avgBytesPerSec from width, channels and rate.
  void Complete() {
    blockAlign = static_cast<uint16_t>(bitsPerSample * channels / 8);
    avgBytesPerSec = static_cast<uint32_t>(blockAlign) * sampleRate;
  }
  static WaveFormat Make(uint16_t tag, int bits, int channels, int rate) {
    WaveFormat f;
    f.tag = tag;
    f.bitsPerSample = static_cast<uint16_t>(bits);
    f.channels = static_cast<uint16_t>(channels);
    f.sampleRate = static_cast<uint32_t>(rate);
    f.Complete();
    return f;
  }
  static WaveFormat MakeExtensible(SubFormat sub, int bits, int channels, int rate, uint32_t mask) {
    WaveFormat f = Make(kTagExtensible, bits, channels, rate);
    f.subFormat = sub;
    f.validBitsPerSample = static_cast<uint16_t>(bits);
    f.channelMask = mask;
    return f;
  }
};

inline bool operator==(const WaveFormat& a, const WaveFormat& b) {
  return a.tag == b.tag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.bitsPerSample == b.bitsPerSample && a.blockAlign == b.blockAlign &&
         (a.tag != WaveFormat::kTagExtensible ||
          (a.subFormat == b.subFormat && a.validBitsPerSample == b.validBitsPerSample));
}
inline bool operator!=(const WaveFormat& a, const WaveFormat& b) { return !(a == b); }

struct EndpointInfo {
  std::string id;    // stable while the endpoint is present
  std::string name;  // friendly name, UTF-8
};

// Why a stream's session ended underneath it.
enum class DisconnectReason { kDeviceRemoval = 0, kServerShutdown = 1, kFormatChanged = 2 };

// Capture packet flags.
constexpr uint32_t kPacketSilent = 0x2;

}  // namespace platform::audio
