/*
 * The microphone capture engine and the public MicrophoneCapture built on it. Start refuses while
 * a capture runs. Otherwise it joins any loop that ended by itself and then starts a new one. Stop
 * acts whenever a thread remains, even if the loop has already stopped.
 */
#include "mixta_audio_capture/microphone_capture_impl.h"

#include "mixta_audio_capture/capture_forwarding.h"
#include "mixta_audio_capture/capture_log.h"

namespace mixta::audio_capture {

namespace {
constexpr const char* kFile = "microphone_capture_impl";
}

MicrophoneCaptureImpl::MicrophoneCaptureImpl()
    : AudioCaptureInterface("mixta_mic_capture", false) {}

MicrophoneCaptureImpl::~MicrophoneCaptureImpl() { StopEngine(); }

bool MicrophoneCaptureImpl::Start(const AudioDeviceInfo& device, unsigned long format) {
  if (!IsStopped()) {
    MIXTA_LOG(kFile, "MicrophoneCaptureImpl::Start", 2) << "can not reopen.";
    return false;
  }
  StopEngine();  // joins a capture loop that ended by itself
  return StartEngine(device, format);
}

void MicrophoneCaptureImpl::Stop() {
  // A loop that ended by itself sets IsStopped while its thread still exists, and that thread is
  // joined here.
  if (IsStopped() && !HasThread()) {
    MIXTA_LOG(kFile, "MicrophoneCaptureImpl::Stop", 2)
        << "now not running capture,so can not stop!";
    return;
  }
  StopEngine();
}

MicrophoneCapture::MicrophoneCapture() : impl_(new MicrophoneCaptureImpl()) {}
MicrophoneCapture::~MicrophoneCapture() { delete impl_; }
MIXTA_CAPTURE_FORWARDING(MicrophoneCapture)

}  // namespace mixta::audio_capture
