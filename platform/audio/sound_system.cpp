/*
 * Holds the process-wide sound system, created lazily under a mutex (the simulation when
 * simulation is requested, otherwise the PulseAudio back end) and replaceable by SetSoundSystem.
 * Also converts interleaved samples by reading each sample into a double in [-1, 1] and writing it
 * back in the target layout.
 */
#include "platform/audio/sound_system.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio/sim_sound_system.h"
#include "platform/backend/simulation.h"

namespace platform::audio {

std::shared_ptr<SoundSystem> CreatePulseSoundSystem();  // linux_pulse_sound_system.cpp

EndpointListener::~EndpointListener() = default;
SessionListener::~SessionListener() = default;
SoundStream::~SoundStream() = default;
SoundSystem::~SoundSystem() = default;

namespace {

// Function-local statics; both are only touched while this mutex is held.
std::mutex& SystemMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<SoundSystem>& CurrentSystem() {
  static std::shared_ptr<SoundSystem> system;
  return system;
}

// One sample as a value in [-1, 1].
double ReadSample(const WaveFormat& f, const uint8_t* p) {
  // Float samples are returned as stored, without scaling or clamping.
  if (f.IsFloat()) {
    if (f.bitsPerSample == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  switch (f.bitsPerSample) {
    case 8:
      // 8-bit PCM is unsigned with 128 as zero: byte 0 gives -1.0 and byte 255 gives 0.9921875.
      return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v / 32768.0;
    }
    case 24: {
      // The three bytes go into the top of a 32-bit word and the shift right by 8 sign-extends
      // them; bytes 00 00 80 give -8388608, which reads as -1.0.
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                       static_cast<uint32_t>(p[1]) << 16 |
                                       static_cast<uint32_t>(p[2]) << 24) >>
                  8;
      return v / 8388608.0;
    }
    // Only 32-bit PCM reaches here, since ConvertSamples first checks HasConvertibleSamples.
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v / 2147483648.0;
    }
  }
}

void WriteSample(const WaveFormat& f, double value, uint8_t* p) {
  // Clamping keeps the scaled value inside each integer type's range before rounding.
  value = std::fmax(-1.0, std::fmin(1.0, value));
  if (f.IsFloat()) {
    if (f.bitsPerSample == 32) {
      const float v = static_cast<float>(value);
      std::memcpy(p, &v, 4);
    } else {
      std::memcpy(p, &value, 8);
    }
    return;
  }
  switch (f.bitsPerSample) {
    case 8:
      // Scaling by 127 maps 1.0 to byte 255 and -1.0 to byte 1.
      p[0] = static_cast<uint8_t>(std::lround(value * 127.0) + 128);
      break;
    case 16: {
      const auto v = static_cast<int16_t>(std::lround(value * 32767.0));
      std::memcpy(p, &v, 2);
      break;
    }
    case 24: {
      const auto v = static_cast<int32_t>(std::lround(value * 8388607.0));
      // Little-endian order is written byte by byte because a 24-bit sample has no native type.
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default: {
      const auto v = static_cast<int32_t>(std::llround(value * 2147483647.0));
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

}  // namespace

std::shared_ptr<SoundSystem> GetSoundSystem() {
  std::lock_guard<std::mutex> lock(SystemMutex());
  auto& system = CurrentSystem();
  // Created on first use, and again after SetSoundSystem(nullptr) clears it.
  if (!system) {
    if (platform::SimulationRequested()) {
      system = SimSoundSystem::WithStandardEndpoints();
    } else {
      system = CreatePulseSoundSystem();
    }
  }
  return system;
}

void SetSoundSystem(std::shared_ptr<SoundSystem> system) {
  std::lock_guard<std::mutex> lock(SystemMutex());
  CurrentSystem() = std::move(system);
}

bool ConvertSamples(const WaveFormat& from, const uint8_t* in, uint32_t frames,
                    const WaveFormat& to, std::vector<uint8_t>* out) {
  // Only channel counts are compared, so frames map one to one with no resampling.
  if (!from.HasConvertibleSamples() || !to.HasConvertibleSamples() || from.channels != to.channels) return false;
  const size_t samples = static_cast<size_t>(frames) * from.channels;
  const size_t inStep = from.bitsPerSample / 8;
  const size_t outStep = to.bitsPerSample / 8;
  // For example, 480 stereo frames converted to 16-bit PCM give 960 samples and 1920 bytes.
  out->resize(samples * outStep);
  for (size_t i = 0; i < samples; ++i) {
    WriteSample(to, ReadSample(from, in + i * inStep), out->data() + i * outStep);
  }
  return true;
}

}  // namespace platform::audio
