// The exported capture classes (LookbackCapture, MicrophoneCapture) hand the
// calls they share to their engine the same way; this writes them once. The
// class must hold its engine, an AudioCaptureInterface, as `impl_`.
#pragma once

#include <utility>

// Defines each member the two capture classes share as a call on impl_. Start and Stop go to the
// impl's own Start and Stop, not to StartEngine or StopEngine, so each class keeps its own running
// checks. IsCapturing reads only the stopped flag, so it turns false as soon as the loop ends by
// itself, even while that thread has not yet been joined. The macro must expand inside namespace
// mixta::audio_capture, where the callback types are visible.
#define MIXTA_CAPTURE_FORWARDING(Capture)                                          \
  void Capture::RegisterDataCallback(CaptureDataCallbackBase* callback) {          \
    impl_->RegisterDataCallback(callback);                                         \
  }                                                                                \
  void Capture::RegisterDataCallback(LookbackCaptureDataCallback callback) {       \
    impl_->RegisterDataCallback(std::move(callback));                              \
  }                                                                                \
  void Capture::RegisterTimedDataCallback(TimedCaptureDataCallback callback) {     \
    impl_->RegisterTimedDataCallback(std::move(callback));                         \
  }                                                                                \
  void Capture::UnRegisterDataCallback() { impl_->UnRegisterDataCallback(); }      \
  void Capture::RegisterEventCallback(CaptureEventObserver* observer) {            \
    impl_->RegisterEventCallback(observer);                                        \
  }                                                                                \
  void Capture::UnRegisterEventCallback(CaptureEventObserver* observer) {          \
    impl_->UnRegisterEventCallback(observer);                                      \
  }                                                                                \
  void Capture::ClearEventCallback() { impl_->ClearEventCallback(); }              \
  bool Capture::Start(const AudioDeviceInfo& device, unsigned long format) {       \
    return impl_->Start(device, format);                                           \
  }                                                                                \
  void Capture::Stop() { impl_->Stop(); }                                          \
  bool Capture::IsCapturing() const { return !impl_->IsStopped(); }
