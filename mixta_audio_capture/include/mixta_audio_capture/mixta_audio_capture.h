// The audio capture library: what a render endpoint plays (loopback) and
// what a microphone records, delivered as PCM to a callback, and the list of
// endpoints of either kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mixta_audio_capture_export.h"
#include "mixta_audio_capture/log_callback.h"

namespace mixta {

// The library's log lines go to this callback; null switches them off.
MIXTA_AUDIO_CAPTURE_EXPORT void SetMixtaAudioCaptureLogCallback(LogCallback callback);

namespace audio_capture {

enum AudioDeviceType : int32_t {
  kRenderDevice = 0,   // its sound is captured by loopback
  kCaptureDevice = 1,  // microphones, line-in
};

// Sample format bits: a device's format, the format asked of Start and the
// format of each delivered block. 0 is a width the table does not name.
enum MixtaAudioFormat : unsigned long {
  kMixtaFormatUnknown = 0,
  kMixtaFormatInt8 = 1,
  kMixtaFormatInt16 = 2,
  kMixtaFormatInt24 = 4,
  kMixtaFormatInt32 = 8,
  kMixtaFormatFloat32 = 16,
  kMixtaFormatFloat64 = 32,
};

struct AudioDeviceInfo {
  int index = 0;           // position among the active endpoints of its kind
  std::wstring name;       // friendly name
  std::wstring id;         // endpoint id
  bool isDefault = false;  // listing: the default endpoint; Start: follow the default
  int channels = 0;
  int sampleRate = 0;
  int format = 0;  // format bits of the mix format
  AudioDeviceType type = kRenderDevice;
};

class MIXTA_AUDIO_CAPTURE_EXPORT CaptureDataCallbackBase {
 public:
  virtual ~CaptureDataCallbackBase();
  virtual void OnCaptureData(const unsigned char* data, unsigned int bytes, unsigned long format,
                             unsigned int channels, unsigned int sampleRate) = 0;
};

class MIXTA_AUDIO_CAPTURE_EXPORT CaptureEventObserver {
 public:
  virtual ~CaptureEventObserver();
  virtual void OnCaptureEvent(int event) = 0;
};

using LookbackCaptureDataCallback =
    std::function<void(const unsigned char* data, unsigned int bytes, unsigned long format,
                       unsigned int channels, unsigned int sampleRate)>;

// The same block with the time its first sample was captured, as how many
// microseconds before this call, from the stream's own position, so that a
// block handed out late still tells when it was heard.
using TimedCaptureDataCallback =
    std::function<void(const unsigned char* data, unsigned int bytes, unsigned long format,
                       unsigned int channels, unsigned int sampleRate,
                       std::int64_t capturedMicrosecondsAgo)>;

class LookbackCaptureImpl;
class MicrophoneCaptureImpl;
class AudioDeviceEnumerateImpl;

// Both capture classes: register callbacks before Start, unregister after
// Stop. Data arrives on the library's capture thread and is valid only
// during the call.
class MIXTA_AUDIO_CAPTURE_EXPORT LookbackCapture {
 public:
  LookbackCapture();
  ~LookbackCapture();
  LookbackCapture(const LookbackCapture&) = delete;
  LookbackCapture& operator=(const LookbackCapture&) = delete;

  void RegisterDataCallback(CaptureDataCallbackBase* callback);
  void RegisterDataCallback(LookbackCaptureDataCallback callback);
  void RegisterTimedDataCallback(TimedCaptureDataCallback callback);
  void UnRegisterDataCallback();
  void RegisterEventCallback(CaptureEventObserver* observer);
  void UnRegisterEventCallback(CaptureEventObserver* observer);
  void ClearEventCallback();

  bool Start(const AudioDeviceInfo& device, unsigned long format);
  void Stop();
  // False once the capture loop has ended, by Stop or by itself (a lost
  // endpoint with no default to follow, a failing stream).
  bool IsCapturing() const;

 private:
  LookbackCaptureImpl* impl_;
};

class MIXTA_AUDIO_CAPTURE_EXPORT MicrophoneCapture {
 public:
  MicrophoneCapture();
  ~MicrophoneCapture();
  MicrophoneCapture(const MicrophoneCapture&) = delete;
  MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

  void RegisterDataCallback(CaptureDataCallbackBase* callback);
  void RegisterDataCallback(LookbackCaptureDataCallback callback);
  void RegisterTimedDataCallback(TimedCaptureDataCallback callback);
  void UnRegisterDataCallback();
  void RegisterEventCallback(CaptureEventObserver* observer);
  void UnRegisterEventCallback(CaptureEventObserver* observer);
  void ClearEventCallback();

  bool Start(const AudioDeviceInfo& device, unsigned long format);
  void Stop();
  bool IsCapturing() const;

 private:
  MicrophoneCaptureImpl* impl_;
};

class MIXTA_AUDIO_CAPTURE_EXPORT AudioDeviceEnumerate {
 public:
  explicit AudioDeviceEnumerate(AudioDeviceType type);
  ~AudioDeviceEnumerate();
  AudioDeviceEnumerate(const AudioDeviceEnumerate&) = delete;
  AudioDeviceEnumerate& operator=(const AudioDeviceEnumerate&) = delete;

  // One record per active endpoint of the kind, in the system's order.
  std::vector<AudioDeviceInfo> GetDeviceInfoCollection();

 private:
  AudioDeviceEnumerateImpl* impl_;
  AudioDeviceType type_;
};

}  // namespace audio_capture
}  // namespace mixta
