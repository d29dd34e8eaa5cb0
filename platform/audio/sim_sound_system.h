// The simulated sound system: virtual endpoints that tests drive. Playing on
// a render endpoint (any render stream, the silence stream included) feeds
// the loopback streams of that endpoint; a microphone delivers what a test
// feeds it. Notifications are delivered on the thread of the call that
// caused them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_system.h"
#include "tavix_platform_audio_export.h"

namespace platform::audio {

enum class SimOperation {
  kEnumerate,
  kDefaultEndpoint,
  kActivate,
  kGetMixFormat,
  kGetDevicePeriod,
  kInitialize,
  kStart,
  kGetNextPacketSize,
  kAcquirePacket,
  kRegisterEndpointListener,
  kRegisterSessionListener,
};

struct SimEndpoint {
  std::string id;
  std::string name;
  Flow flow = Flow::kRender;
  WaveFormat mixFormat = WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, 48000);
  int64_t defaultPeriod = 100000;  // 100-ns units: 10 ms
  int64_t minimumPeriod = 30000;
};

class TAVIX_PLATFORM_AUDIO_EXPORT SimSoundSystem : public SoundSystem {
 public:
  SimSoundSystem();
  ~SimSoundSystem() override;

  // A speaker and a microphone, both default: what whole-program runs get.
  static std::shared_ptr<SimSoundSystem> WithStandardEndpoints();

  // Timers and elapsed time follow this clock from now on; streams opened
  // before keep the clock they were made with.
  VirtualClock& UseVirtualClock();

  void AddEndpoint(const SimEndpoint& endpoint);
  // Streams on it are disconnected; the default is left to SetDefault.
  void RemoveEndpoint(const std::string& id);
  void SetDefault(Flow flow, Role role, const std::string& id);
  void SetDefaultForAllRoles(Flow flow, const std::string& id);
  // Streams on it are disconnected, as after a change in the sound settings.
  void ChangeFormat(const std::string& id, const WaveFormat& mixFormat);

  // Bytes in the endpoint's mix format: what some other program plays.
  void Play(const std::string& renderId, const std::vector<uint8_t>& bytes);
  void FeedMicrophone(const std::string& captureId, const std::vector<uint8_t>& bytes,
                      bool silentFlag = false);

  // The next `times` calls of the operation fail with the code.
  void FailNext(SimOperation operation, int32_t failureCode, int times = 1);
  // Starting a stream takes this long (real time).
  void SetStartDelay(std::chrono::milliseconds delay);

  // Running streams on the endpoint (render, capture or loopback).
  int RunningStreams(const std::string& id) const;
  // Frames released by render streams of the endpoint so far.
  uint64_t RenderedFrames(const std::string& id) const;
  int InputVolume(const std::string& id) const;

  Result ActiveEndpoints(Flow flow, std::vector<EndpointInfo>* endpoints) override;
  Result DefaultEndpoint(Flow flow, Role role, EndpointInfo* endpoint) override;
  Result Activate(const std::string& id, std::unique_ptr<SoundStream>* stream) override;
  Result RegisterEndpointListener(EndpointListener* listener) override;
  Result UnregisterEndpointListener(EndpointListener* listener) override;
  Result SetInputVolume(const std::string& id, int percent) override;
  const Clock& GetClock() const override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio
