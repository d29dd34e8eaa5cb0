#include "mixta_audio_capture/lookback_capture_impl.h"

#include "mixta_audio_capture/capture_forwarding.h"
#include "mixta_audio_capture/capture_log.h"

namespace mixta::audio_capture {

namespace {
constexpr const char* kFile = "lookback_capture_impl";
}

LookbackCaptureImpl::LookbackCaptureImpl()
    : AudioCaptureInterface("mixta_lookback_capture", true) {}

LookbackCaptureImpl::~LookbackCaptureImpl() {
  StopEngine();
  StopSilence();
}

bool LookbackCaptureImpl::Start(const AudioDeviceInfo& device, unsigned long format) {
  if (!IsStopped()) {
    MIXTA_LOG(kFile, "LookbackCaptureImpl::Start", 2) << "in captureing. can not reopen.";
    return false;
  }
  // A capture that ended by itself still has its thread and silence stream.
  StopEngine();
  StopSilence();
  silence_ = std::make_unique<SilenceRender>();
  silence_->StartSilenceRender(device);
  if (StartEngine(device, format)) return true;
  // Without a capture the silence stream has no purpose: it would only play
  // on until the object ends.
  StopSilence();
  return false;
}

void LookbackCaptureImpl::Stop() {
  if (IsStopped() && !HasThread()) {
    MIXTA_LOG(kFile, "LookbackCaptureImpl::Stop", 2) << "now not running capture,so can not stop!";
    return;
  }
  StopEngine();
  StopSilence();
}

void LookbackCaptureImpl::StopSilence() {
  if (!silence_) return;
  if (silence_->HasThread()) silence_->StopSilenceRender();
  silence_.reset();
}

LookbackCapture::LookbackCapture() : impl_(new LookbackCaptureImpl()) {}
LookbackCapture::~LookbackCapture() { delete impl_; }
MIXTA_CAPTURE_FORWARDING(LookbackCapture)

CaptureDataCallbackBase::~CaptureDataCallbackBase() = default;
CaptureEventObserver::~CaptureEventObserver() = default;

}  // namespace mixta::audio_capture
