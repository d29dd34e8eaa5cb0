// The sound endpoints of this machine: listing them, opening a shared-mode
// stream on one (capture, loopback of a render endpoint, or render), and the
// notifications that tell a capture to follow the default endpoint.
//
// GetSoundSystem() gives the PulseAudio back end, or the simulation when
// TAVIX_PLATFORM=sim; a test may install its own with SetSoundSystem().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_types.h"
#include "platform/audio/waitable.h"
#include "tavix_platform_audio_export.h"

namespace platform::audio {

// A call that needs the sound server's answer gives up after this long with
// kServiceNotRunning, so that a server that hangs holds nobody; once one has
// given up, the next ones give up at once until the server answers again.
constexpr std::chrono::milliseconds kServerAnswerLimit{2000};

// Called on the sound system's own threads; implementations only note what
// happened and wake their worker.
class TAVIX_PLATFORM_AUDIO_EXPORT EndpointListener {
 public:
  virtual ~EndpointListener();
  virtual void OnDefaultDeviceChanged(Flow flow, Role role, const std::string& id) = 0;
  virtual void OnDeviceRemoved(const std::string& /*id*/) {}
};

class TAVIX_PLATFORM_AUDIO_EXPORT SessionListener {
 public:
  virtual ~SessionListener();
  virtual void OnSessionDisconnected(DisconnectReason reason) = 0;
};

struct StreamFlags {
  bool loopback = false;   // capture what a render endpoint plays
  bool noPersist = false;  // leave the endpoint's stored volume alone
};

// One shared-mode stream on one endpoint. Used by one thread at a time.
class TAVIX_PLATFORM_AUDIO_EXPORT SoundStream {
 public:
  virtual ~SoundStream();

  // Periods in 100-ns units.
  virtual Result GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) = 0;
  virtual Result GetMixFormat(WaveFormat* format) = 0;
  // kOk: supported; kFalse: *closest is the nearest supported format;
  // kUnsupportedFormat: not at all.
  virtual Result IsFormatSupported(const WaveFormat& wanted, WaveFormat* closest) = 0;
  // Optional stream properties: raw (no system effects) for microphones.
  virtual Result SetClientProperties(bool raw) = 0;
  // Buffer duration in 100-ns units.
  virtual Result Initialize(const WaveFormat& format, StreamFlags flags,
                            int64_t bufferDuration) = 0;
  virtual Result GetBufferSize(uint32_t* frames) = 0;
  virtual Result GetCurrentPadding(uint32_t* frames) = 0;
  virtual Result Start() = 0;
  virtual Result Stop() = 0;

  // Capture: packets are handed out one at a time and given back whole.
  virtual Result GetNextPacketSize(uint32_t* frames) = 0;
  virtual Result AcquirePacket(const uint8_t** data, uint32_t* frames, uint32_t* flags) = 0;
  virtual Result ReleasePacket(uint32_t frames) = 0;
  // When the first frame of the packet acquired last was captured, in
  // microseconds of GetClock(): from the stream's own position (the sound
  // waiting ahead of its read position), not from when the packet was
  // handed out, which a late capture thread makes late.
  virtual Result GetPacketCaptureTime(int64_t* microseconds) = 0;

  // Render: a buffer of up to the free frames, written and then released.
  virtual Result AcquireRenderBuffer(uint32_t frames, uint8_t** data) = 0;
  virtual Result ReleaseRenderBuffer(uint32_t frames, bool silent) = 0;

  virtual Result RegisterSessionListener(SessionListener* listener) = 0;
  // kNotFound when it was not registered.
  virtual Result UnregisterSessionListener(SessionListener* listener) = 0;
};

class TAVIX_PLATFORM_AUDIO_EXPORT SoundSystem {
 public:
  virtual ~SoundSystem();

  // The active endpoints of the flow, in a stable order.
  virtual Result ActiveEndpoints(Flow flow, std::vector<EndpointInfo>* endpoints) = 0;
  virtual Result DefaultEndpoint(Flow flow, Role role, EndpointInfo* endpoint) = 0;
  // A stream on the active endpoint with that id (of either flow).
  virtual Result Activate(const std::string& id, std::unique_ptr<SoundStream>* stream) = 0;

  // After Unregister returns, the listener is not being called and will not be.
  virtual Result RegisterEndpointListener(EndpointListener* listener) = 0;
  virtual Result UnregisterEndpointListener(EndpointListener* listener) = 0;

  // Input level of a capture endpoint, 0..100.
  virtual Result SetInputVolume(const std::string& id, int percent) = 0;

  virtual const Clock& GetClock() const = 0;
};

TAVIX_PLATFORM_AUDIO_EXPORT std::shared_ptr<SoundSystem> GetSoundSystem();
// Replaces the process's sound system (null: back to the default choice).
TAVIX_PLATFORM_AUDIO_EXPORT void SetSoundSystem(std::shared_ptr<SoundSystem> system);

// Converts interleaved samples between two PCM or float formats of the same
// channel count and rate; false for formats it does not know.
TAVIX_PLATFORM_AUDIO_EXPORT bool ConvertSamples(const WaveFormat& from, const uint8_t* in,
                                                uint32_t frames, const WaveFormat& to,
                                                std::vector<uint8_t>* out);

}  // namespace platform::audio
