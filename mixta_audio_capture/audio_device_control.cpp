/*
 * Wraps the sound system's endpoint queries. InitAudioDeviceControl fetches the sound system, and
 * until it succeeds every lookup returns kNotInitialized. Each lookup reads the active endpoint
 * list again, so an index or id is resolved against the list as it stands at that call, not as it
 * stood when the endpoints were counted. Each failure except a missing id is logged at level 3
 * with its result text, and every failure is returned to the caller unchanged.
 */
#include "mixta_audio_capture/audio_device_control.h"

#include <vector>

#include "mixta_audio_capture/capture_log.h"

namespace mixta::audio_capture {

using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Result;
using platform::audio::Role;

namespace {
constexpr const char* kFile = "audio_device_control";
}

AudioDeviceControl::AudioDeviceControl() = default;

// Must run before any lookup. If it fails, system_ stays null and each later call returns
// kNotInitialized instead of using it.
Result AudioDeviceControl::InitAudioDeviceControl() {
  system_ = platform::audio::GetSoundSystem();
  if (!system_) {
    Result failure = Result::Error(platform::audio::code::kServiceNotRunning, "no sound system");
    MIXTA_LOG(kFile, "AudioDeviceControl::InitAudioDeviceControl", 3)
        << "CoCreateInstance(IMMDeviceEnumerator) failed." << ResultText(failure);
    return failure;
  }
  return Result::Ok();
}

Result AudioDeviceControl::DeviceCount(Flow flow, int* count) {
  if (!system_) return Result::Error(platform::audio::code::kNotInitialized, "no sound system");
  std::vector<EndpointInfo> endpoints;
  Result result = system_->ActiveEndpoints(flow, &endpoints);
  if (result.Failed()) {
    MIXTA_LOG(kFile, "AudioDeviceControl::DeviceCount", 3)
        << "IMMDeviceEnumerator::EnumAudioEndpoints failed:" << ResultText(result);
    return result;
  }
  *count = static_cast<int>(endpoints.size());
  return Result::Ok();
}

// index is a position in the list taken by this call. An endpoint that comes or goes after
// DeviceCount can shift what an index names, or push it out of range.
Result AudioDeviceControl::PickDevice(Flow flow, int index, EndpointInfo* device) {
  if (!system_) return Result::Error(platform::audio::code::kNotInitialized, "no sound system");
  std::vector<EndpointInfo> endpoints;
  Result result = system_->ActiveEndpoints(flow, &endpoints);
  if (result.Failed()) {
    MIXTA_LOG(kFile, "AudioDeviceControl::PickDevice", 3)
        << "IMMDeviceEnumerator::EnumAudioEndpoints failed:" << ResultText(result);
    return result;
  }
  // With three active endpoints, indices 0 to 2 succeed, while -1 and 3 fail with
  // kInvalidArgument.
  if (index < 0 || index >= static_cast<int>(endpoints.size())) {
    result = Result::Error(platform::audio::code::kInvalidArgument, "no endpoint at that place");
    MIXTA_LOG(kFile, "AudioDeviceControl::PickDevice", 3)
        << "IMMDeviceCollection::Item failed." << ResultText(result);
    return result;
  }
  *device = endpoints[static_cast<size_t>(index)];
  return Result::Ok();
}

Result AudioDeviceControl::PickDevice(Flow flow, const std::string& id, EndpointInfo* device) {
  if (!system_) return Result::Error(platform::audio::code::kNotInitialized, "no sound system");
  std::vector<EndpointInfo> endpoints;
  Result result = system_->ActiveEndpoints(flow, &endpoints);
  if (result.Failed()) {
    MIXTA_LOG(kFile, "AudioDeviceControl::PickDevice", 3)
        << "IMMDeviceCollection::GetCount failed." << ResultText(result);
    return result;
  }
  // Ids are compared as exact strings, and the first match wins.
  for (const auto& endpoint : endpoints) {
    if (endpoint.id == id) {
      *device = endpoint;
      return Result::Ok();
    }
  }
  // A missing id is logged only at level 1 and returns code -1, unlike the lookup failures above.
  MIXTA_LOG(kFile, "AudioDeviceControl::PickDevice", 1) << "not found device id.";
  return Result::Error(-1, "not found");
}

Result AudioDeviceControl::PickDefaultDevice(Flow flow, Role role, EndpointInfo* device) {
  if (!system_) return Result::Error(platform::audio::code::kNotInitialized, "no sound system");
  // The sound system fills device. A failure is logged, and the same result is returned.
  Result result = system_->DefaultEndpoint(flow, role, device);
  if (result.Failed()) {
    MIXTA_LOG(kFile, "AudioDeviceControl::PickDefaultDevice", 3)
        << "IMMDeviceEnumerator::EnumAudioEndpoints failed:" << ResultText(result);
  }
  return result;
}

Result AudioDeviceControl::PickDevice(Flow flow, Role role, bool followDefault,
                                      const std::string& id, EndpointInfo* device) {
  // When followDefault is set the id is never read, so an empty or stale id does no harm.
  return followDefault ? PickDefaultDevice(flow, role, device) : PickDevice(flow, id, device);
}

}  // namespace mixta::audio_capture
