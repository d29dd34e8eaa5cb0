// Endpoint look-ups over the sound system, each failure logged.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/sound_system.h"

namespace mixta::audio_capture {

// Holds the sound system through a shared pointer, so a copy of this object uses the same system.
class AudioDeviceControl {
 public:
  AudioDeviceControl();

  // Call before any lookup; until it succeeds, every lookup returns kNotInitialized.
  platform::audio::Result InitAudioDeviceControl();
  platform::audio::Result DeviceCount(platform::audio::Flow flow, int* count);
  platform::audio::Result PickDevice(platform::audio::Flow flow, int index,
                                     platform::audio::EndpointInfo* device);
  platform::audio::Result PickDevice(platform::audio::Flow flow, const std::string& id,
                                     platform::audio::EndpointInfo* device);
  platform::audio::Result PickDefaultDevice(platform::audio::Flow flow, platform::audio::Role role,
                                            platform::audio::EndpointInfo* device);
  // The default endpoint when `followDefault`, else the one with that id.
  platform::audio::Result PickDevice(platform::audio::Flow flow, platform::audio::Role role,
                                     bool followDefault, const std::string& id,
                                     platform::audio::EndpointInfo* device);

  // Null until InitAudioDeviceControl succeeds. The pointer is not owned by the caller and lives
  // as long as system_ holds it.
  platform::audio::SoundSystem* system() const { return system_.get(); }

 private:
  std::shared_ptr<platform::audio::SoundSystem> system_;
};

}  // namespace mixta::audio_capture
