/*
 * The loopback capture engine. It also owns a SilenceRender on the same device, which Start, Stop
 * and the destructor start and end alongside the capture.
 */
#pragma once

#include <memory>

#include "mixta_audio_capture/audio_capture_interface.h"
#include "mixta_audio_capture/silence_render.h"

namespace mixta::audio_capture {

class LookbackCaptureImpl : public AudioCaptureInterface {
 public:
  LookbackCaptureImpl();
  ~LookbackCaptureImpl() override;

  bool Start(const AudioDeviceInfo& device, unsigned long format);
  void Stop();

 private:
  void StopSilence();

  std::unique_ptr<SilenceRender> silence_;
};

}  // namespace mixta::audio_capture
