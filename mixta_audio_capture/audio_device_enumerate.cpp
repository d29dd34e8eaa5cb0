/*
 * Lists the active endpoints of one flow for the public AudioDeviceEnumerate. The count is read
 * first, and then each index is looked up again. For each endpoint a stream is activated only to
 * read its mix format. A record whose lookup fails is still added with its name and id cleared, so
 * the list has one entry per counted index. The default flag compares ids against the console-role
 * default endpoint.
 */
#include <memory>

#include "mixta_audio_capture/audio_device_control.h"
#include "mixta_audio_capture/capture_log.h"
#include "mixta_audio_capture/mixta_audio_capture.h"
#include "mixta_audio_capture/wave_format_mixta_format.h"

namespace mixta::audio_capture {

using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Result;
using platform::audio::Role;

namespace {
constexpr const char* kImplFile = "audio_device_enumerate_impl";
constexpr const char* kGetInfo = "AudioDeviceEnumerateImpl::GetDeviceInfo";
}  // namespace

class AudioDeviceEnumerateImpl {
 public:
  // The result of InitAudioDeviceControl is ignored. After a failed init, every later lookup fails
  // with kNotInitialized.
  explicit AudioDeviceEnumerateImpl(Flow flow) : flow_(flow) { control_.InitAudioDeviceControl(); }

  bool GetDeviceCount(int* count) {
    if (control_.DeviceCount(flow_, count).Failed()) {
      MIXTA_LOG(kImplFile, "AudioDeviceEnumerateImpl::GetDeviceCount", 2)
          << "get DeviceCount failed.";
      return false;
    }
    return true;
  }

  // info is filled step by step, so an early return leaves what was already set. index is always
  // set, then id and name, then channels and sampleRate, and format only at the very end.
  bool GetDeviceInfo(int index, AudioDeviceInfo* info) {
    info->index = index;
    EndpointInfo endpoint;
    if (control_.PickDevice(flow_, index, &endpoint).Failed()) {
      MIXTA_LOG(kImplFile, kGetInfo, 2) << "PickDevice failed."
                                        << " | device_index:" << index;
      return false;
    }
    info->id = ToWide(endpoint.id);
    info->name = ToWide(endpoint.name);
    EndpointInfo defaultEndpoint;
    // Asked again for every index, so listing n devices reads the default n times.
    if (control_.PickDefaultDevice(flow_, Role::kConsole, &defaultEndpoint).Failed()) {
      MIXTA_LOG(kImplFile, kGetInfo, 2) << "PickDefaultDevice failed.";
      return false;
    }
    // Two endpoints may share a friendly name; only the id tells them apart.
    info->isDefault = defaultEndpoint.id == endpoint.id;

    std::unique_ptr<platform::audio::SoundStream> stream;
    Result result = control_.system()->Activate(endpoint.id, &stream);
    if (result.Failed()) {
      MIXTA_LOG(kImplFile, kGetInfo, 3) << "IMMDevice::Activate failed." << ResultText(result);
      return false;
    }
    platform::audio::WaveFormat mix;
    result = stream->GetMixFormat(&mix);
    unsigned long bits = 0;
    // channels and sampleRate are set once the mix format is read, even if Convert then fails; in
    // that case format keeps its old value.
    if (result.Succeeded()) {
      info->channels = mix.channels;
      info->sampleRate = static_cast<int>(mix.sampleRate);
      result = WaveFormatMixtaFormat::Convert(mix, &bits);
    }
    if (result.Failed()) {
      MIXTA_LOG(kImplFile, kGetInfo, 3)
          << "IAudioClient::GetMixFormat failed." << ResultText(result);
      return false;
    }
    info->format = static_cast<int>(bits);
    return true;
  }

 private:
  Flow flow_;
  AudioDeviceControl control_;
};

AudioDeviceEnumerate::AudioDeviceEnumerate(AudioDeviceType type)
    : impl_(new AudioDeviceEnumerateImpl(type == kCaptureDevice ? Flow::kCapture : Flow::kRender)),
      type_(type) {}

AudioDeviceEnumerate::~AudioDeviceEnumerate() { delete impl_; }

// Returns an empty vector when the count cannot be read.
std::vector<AudioDeviceInfo> AudioDeviceEnumerate::GetDeviceInfoCollection() {
  std::vector<AudioDeviceInfo> devices;
  int count = 0;
  if (!impl_->GetDeviceCount(&count)) return devices;
  for (int index = 0; index < count; ++index) {
    AudioDeviceInfo info;
    info.type = type_;
    if (!impl_->GetDeviceInfo(index, &info)) {
      MIXTA_LOG("audio_device_enumerate",
                "mixta::audio_capture::AudioDeviceEnumerate::GetDeviceInfoCollection", 3)
          << "GetDeviceInfo failed.";
      // A failed record keeps its place. For example, with a count of 3 and index 1 failing, the
      // vector still has three entries, and entry 1 has index 1 with an empty name and id.
      info.name.clear();
      info.id.clear();
    }
    info.type = type_;
    devices.push_back(info);
  }
  return devices;
}

}  // namespace mixta::audio_capture
