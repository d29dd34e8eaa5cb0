#include "mixta_audio_capture/microphone_capture_impl.h"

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
  if (IsStopped() && !HasThread()) {
    MIXTA_LOG(kFile, "MicrophoneCaptureImpl::Stop", 2)
        << "now not running capture,so can not stop!";
    return;
  }
  StopEngine();
}

MicrophoneCapture::MicrophoneCapture() : impl_(new MicrophoneCaptureImpl()) {}
MicrophoneCapture::~MicrophoneCapture() { delete impl_; }
void MicrophoneCapture::RegisterDataCallback(CaptureDataCallbackBase* callback) {
  impl_->RegisterDataCallback(callback);
}
void MicrophoneCapture::RegisterDataCallback(LookbackCaptureDataCallback callback) {
  impl_->RegisterDataCallback(std::move(callback));
}
void MicrophoneCapture::UnRegisterDataCallback() { impl_->UnRegisterDataCallback(); }
void MicrophoneCapture::RegisterEventCallback(CaptureEventObserver* observer) {
  impl_->RegisterEventCallback(observer);
}
void MicrophoneCapture::UnRegisterEventCallback(CaptureEventObserver* observer) {
  impl_->UnRegisterEventCallback(observer);
}
void MicrophoneCapture::ClearEventCallback() { impl_->ClearEventCallback(); }
bool MicrophoneCapture::Start(const AudioDeviceInfo& device, unsigned long format) {
  return impl_->Start(device, format);
}
void MicrophoneCapture::Stop() { impl_->Stop(); }
bool MicrophoneCapture::IsCapturing() const { return !impl_->IsStopped(); }

}  // namespace mixta::audio_capture
