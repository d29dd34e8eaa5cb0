#include "platform/mixta_capture/MicrophoneCapture.h"

#include <mutex>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sound_system.h"
#include "platform/text/code_page.h"

namespace {

platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

#define MIC_LOG(function, level)                                                               \
  platform::log::LogRecord(LogSlot(), "MicrophoneCapture", __LINE__, function, level, nullptr) \
      .stream()

std::string Narrow(const std::wstring& text) {
  std::string out;
  platform::text::FromWide(text, platform::text::CodePage::Utf8, &out);
  return out;
}

namespace capture = mixta::audio_capture;

// The microphone with that name now, if any.
bool FindByName(const std::wstring& name, capture::AudioDeviceInfo* found) {
  capture::AudioDeviceEnumerate enumerate(capture::kCaptureDevice);
  for (const auto& device : enumerate.GetDeviceInfoCollection()) {
    if (!device.id.empty() && device.name == name) {
      *found = device;
      return true;
    }
  }
  return false;
}

}  // namespace

void SetMixtaCaptureLogCallback(LogCallback callback) { LogSlot().Set(callback); }

class MicrophoneCapture::Impl {
 public:
  explicit Impl(DataCallback onData) : onData_(std::move(onData)) {
    capture_.RegisterDataCallback(
        [this](const unsigned char* data, unsigned int bytes, unsigned long format,
               unsigned int channels,
               unsigned int sampleRate) { Deliver(data, bytes, format, channels, sampleRate); });
  }

  ~Impl() { Stop(); }

  bool Start(const std::wstring& name) {
    Stop();
    capture::AudioDeviceInfo device;
    if (!FindByName(name, &device)) {
      MIC_LOG("MicrophoneCapture::StartMicrophone", 2) << "microphone not found:" << Narrow(name);
      return false;
    }
    device.isDefault = false;
    {
      std::lock_guard<std::mutex> lock(deliveryMutex_);
      delivering_ = true;
    }
    // 16-bit PCM: the recorder's mixer takes integer PCM only.
    if (!capture_.Start(device, capture::kMixtaFormatInt16)) {
      std::lock_guard<std::mutex> lock(deliveryMutex_);
      delivering_ = false;
      MIC_LOG("MicrophoneCapture::StartMicrophone", 3)
          << "start microphone failed:" << Narrow(name);
      return false;
    }
    started_ = true;
    MIC_LOG("MicrophoneCapture::StartMicrophone", 1) << "microphone started:" << Narrow(name);
    return true;
  }

  void Stop() {
    {
      // Once this is down no data call begins, and none is still running.
      std::lock_guard<std::mutex> lock(deliveryMutex_);
      delivering_ = false;
    }
    // Also called when nothing was started: that is no reason to log.
    if (started_) capture_.Stop();
    started_ = false;
  }

 private:
  void Deliver(const unsigned char* data, unsigned int bytes, unsigned long format,
               unsigned int channels, unsigned int sampleRate) {
    int bits = 0;
    switch (format) {
      case capture::kMixtaFormatInt8:
        bits = 8;
        break;
      case capture::kMixtaFormatInt16:
        bits = 16;
        break;
      case capture::kMixtaFormatInt24:
        bits = 24;
        break;
      case capture::kMixtaFormatInt32:
        bits = 32;
        break;
      default:
        return;  // not integer PCM
    }
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (!delivering_ || !onData_) return;
    onData_(const_cast<unsigned char*>(data), bytes, bits, static_cast<int>(channels),
            static_cast<int>(sampleRate));
  }

  DataCallback onData_;
  std::mutex deliveryMutex_;
  bool delivering_ = false;
  bool started_ = false;
  capture::MicrophoneCapture capture_;
};

MicrophoneCapture::MicrophoneCapture(DataCallback onData)
    : impl_(std::make_unique<Impl>(std::move(onData))) {}

MicrophoneCapture::~MicrophoneCapture() = default;

std::list<MicrophoneDevice> MicrophoneCapture::GetMicrophones() {
  std::list<MicrophoneDevice> microphones;
  capture::AudioDeviceEnumerate enumerate(capture::kCaptureDevice);
  for (const auto& device : enumerate.GetDeviceInfoCollection()) {
    // An endpoint that vanished while it was being read has no identity.
    if (device.id.empty()) continue;
    microphones.push_back({device.id, device.name});
  }
  return microphones;
}

bool MicrophoneCapture::SetMicrophoneVolume(const std::wstring& name, const int& volume) {
  capture::AudioDeviceInfo device;
  if (!FindByName(name, &device)) return false;
  auto system = platform::audio::GetSoundSystem();
  if (!system) return false;
  const auto result = system->SetInputVolume(Narrow(device.id), volume);
  if (result.Failed()) {
    MIC_LOG("MicrophoneCapture::SetMicrophoneVolume", 2) << "set volume failed:" << result.message;
    return false;
  }
  return true;
}

bool MicrophoneCapture::StartMicrophone(const std::wstring& name) { return impl_->Start(name); }

void MicrophoneCapture::StopMicrophone() { impl_->Stop(); }
