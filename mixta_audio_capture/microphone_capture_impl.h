/*
 * The engine in non-loopback mode, adding only Start and Stop with their running checks.
 */
#pragma once

#include "mixta_audio_capture/audio_capture_interface.h"

namespace mixta::audio_capture {

class MicrophoneCaptureImpl : public AudioCaptureInterface {
 public:
  MicrophoneCaptureImpl();
  ~MicrophoneCaptureImpl() override;

  bool Start(const AudioDeviceInfo& device, unsigned long format);
  void Stop();
};

}  // namespace mixta::audio_capture
