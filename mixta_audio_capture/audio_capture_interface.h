// The capture engine behind both capture classes: one thread per running
// capture that opens the endpoint, wakes every half device period, drains the
// packets to the callbacks, fills the time before the first packet with
// zeros and follows the default endpoint.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "mixta_audio_capture/audio_device_control.h"
#include "mixta_audio_capture/mixta_audio_capture.h"
#include "mixta_audio_capture/stream_route_base.h"
#include "mixta_audio_capture/wasapi_thread.h"
#include "platform/audio/sound_system.h"

namespace mixta::audio_capture {

class CaptureCallbackInterface {
 public:
  void RegisterDataCallback(LookbackCaptureDataCallback callback) {
    function_ = std::move(callback);
  }
  void RegisterDataCallback(CaptureDataCallbackBase* callback) { callback_ = callback; }
  void RegisterTimedDataCallback(TimedCaptureDataCallback callback) {
    timedFunction_ = std::move(callback);
  }
  void UnRegisterDataCallback() {
    callback_ = nullptr;
    function_ = nullptr;
    timedFunction_ = nullptr;
  }
  void RegisterEventCallback(CaptureEventObserver* observer) { observers_.push_back(observer); }
  void UnRegisterEventCallback(CaptureEventObserver* observer);
  void ClearEventCallback() { observers_.clear(); }
  void NotifyEvent(int event);
  void DispatchData(const unsigned char* data, unsigned int bytes, unsigned long format,
                    unsigned int channels, unsigned int sampleRate,
                    std::int64_t capturedMicrosecondsAgo);

 private:
  CaptureDataCallbackBase* callback_ = nullptr;
  LookbackCaptureDataCallback function_;
  TimedCaptureDataCallback timedFunction_;
  std::list<CaptureEventObserver*> observers_;
};

class CaptureStatus {
 public:
  bool IsStopped() const { return stopped_.load() != 0; }

 protected:
  std::atomic<int32_t> stopped_{1};
};

class AudioCaptureInterface : public CaptureCallbackInterface,
                              public CaptureStatus,
                              public platform::audio::EndpointListener,
                              public platform::audio::SessionListener,
                              public WASAPIThread,
                              public StreamRouteBase {
 public:
  AudioCaptureInterface(std::string threadName, bool loopback);
  ~AudioCaptureInterface() override;

  // Starts the thread and waits up to two seconds for its stream to run.
  bool StartEngine(const AudioDeviceInfo& device, unsigned long format);
  // Stops a capture thread (running, or ended by itself); false when there
  // was none.
  bool StopEngine();
  bool IsLoopback() const { return loopback_; }

  // Notification entry points.
  void OnDefaultDeviceChanged(platform::audio::Flow flow, platform::audio::Role role,
                              const std::string& id) override;
  void OnSessionDisconnected(platform::audio::DisconnectReason reason) override;

 protected:
  std::string GetThreadName() const override { return threadName_; }
  int ThreadWorkFunc() override;

 private:
  void OnDefaultRenderDeviceChange(platform::audio::Role role);
  void OnDefaultCaptureDeviceChange(platform::audio::Role role);
  void OnDeviceRemoveDisconnected();
  void OnFormatChangeDisconnected();

  bool InitAudioEngine();
  bool InitWakeupTimer();
  bool LoadAudioFormat();
  bool RegisterStreamSwitchEventObserver();
  void UnregisterStreamSwitchEventObserver(bool keepEndpointListener);
  bool SwitchStream();
  bool GetAudioRawDataParameter();
  void ResetZeroBuffer();
  // Zeros for the time since `sinceUs` on the system's clock.
  void DeliverZeros(size_t bytes, int64_t sinceUs);
  int64_t PacketAge(int64_t nowUs) const;
  void ReleaseStream();
  bool CaptureLoop(int64_t lastFill);

  const std::string threadName_;
  const bool loopback_;
  AudioDeviceInfo device_;
  unsigned long requestedFormat_ = 0;

  AudioDeviceControl control_;
  const platform::audio::Role followedRole_ = platform::audio::Role::kMultimedia;
  std::unique_ptr<platform::audio::SoundStream> client_;
  std::unique_ptr<platform::audio::PeriodicTimer> timer_;
  platform::audio::WaveFormat streamFormat_;
  int64_t devicePeriodMs_ = 0;
  bool endpointListenerRegistered_ = false;
  bool sessionListenerRegistered_ = false;

  // Of the negotiated stream.
  unsigned int blockAlign_ = 0;
  unsigned int channels_ = 0;
  unsigned int sampleRate_ = 0;
  unsigned long formatBits_ = 0;
  std::vector<unsigned char> zeroBuffer_;
};

}  // namespace mixta::audio_capture
