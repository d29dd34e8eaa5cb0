// Plays silence on the render endpoint being captured by loopback, so that
// the endpoint keeps producing packets while nothing else plays.
#pragma once

#include <memory>
#include <string>

#include "mixta_audio_capture/audio_device_control.h"
#include "mixta_audio_capture/mixta_audio_capture.h"
#include "mixta_audio_capture/stream_route_base.h"
#include "mixta_audio_capture/wasapi_thread.h"
#include "platform/audio/sound_system.h"

namespace mixta::audio_capture {

class SilenceRender : public platform::audio::EndpointListener,
                      public platform::audio::SessionListener,
                      public WASAPIThread,
                      public StreamRouteBase {
 public:
  SilenceRender();
  ~SilenceRender() override;

  bool StartSilenceRender(const AudioDeviceInfo& device);
  void StopSilenceRender();

  void OnDefaultDeviceChanged(platform::audio::Flow flow, platform::audio::Role role,
                              const std::string& id) override;
  void OnSessionDisconnected(platform::audio::DisconnectReason reason) override;

 protected:
  std::string GetThreadName() const override { return "silence_render_thread"; }
  int ThreadWorkFunc() override;

 private:
  bool InitAudioEngine();
  bool Register();
  void Unregister(bool keepEndpointListener);
  bool SwitchStream();
  bool RenderSilence();

  AudioDeviceInfo device_;
  AudioDeviceControl control_;
  const platform::audio::Role followedRole_ = platform::audio::Role::kMultimedia;
  std::unique_ptr<platform::audio::SoundStream> client_;
  uint32_t bufferFrames_ = 0;
  unsigned int blockAlign_ = 0;
  int64_t devicePeriodMs_ = 0;
  bool endpointListenerRegistered_ = false;
  bool sessionListenerRegistered_ = false;
};

}  // namespace mixta::audio_capture
