/*
 * Plays zeros to a render endpoint on a thread of its own. The thread picks the endpoint and opens
 * a stream in its mix format. It fills the whole buffer once, registers for session and
 * default-device notifications, starts the stream and then sets startEvent_. After that it wakes
 * every half device period to top the buffer up with zeros. Notifications arrive through the
 * listener methods and only request a switch. The thread itself drops and reopens the stream, and
 * only when it follows the default endpoint. Any failure ends the loop, after which the stream is
 * stopped and the listeners are removed.
 */
#include "mixta_audio_capture/silence_render.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mixta_audio_capture/capture_log.h"

namespace mixta::audio_capture {

using platform::audio::DisconnectReason;
using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Result;
using platform::audio::Role;
namespace code = platform::audio::code;

namespace {
constexpr const char* kFile = "silence_render";
constexpr const char* kThreadFunc = "SilenceRender::ThreadWorkFunc";
// The time limit given to StartThread and StopThread.
constexpr auto kThreadTimeout = std::chrono::milliseconds(3000);
// How long SwitchStream waits for switchCompleteEvent_ after dropping the old stream. Past this
// limit the switch is given up and the loop ends.
constexpr auto kSwitchWait = std::chrono::milliseconds(1000);
}  // namespace

// If no sound system is available, control_.system() stays null and InitAudioEngine fails on the
// thread.
SilenceRender::SilenceRender() { control_.InitAudioDeviceControl(); }

SilenceRender::~SilenceRender() {
  // Waits only briefly here; the listeners are removed afterwards in either case.
  if (HasThread()) StopThread(std::chrono::milliseconds(100));
  Unregister(false);
}

bool SilenceRender::StartSilenceRender(const AudioDeviceInfo& device) {
  // Stored before StartThread because the thread reads device_, including isDefault, when it
  // starts.
  device_ = device;
  if (StartThread(kThreadTimeout)) {
    MIXTA_LOG(kFile, "SilenceRender::StartSilenceRender", 1)
        << "start silence render success.thread id:" << ThreadId();
    return true;
  }
  MIXTA_LOG(kFile, "SilenceRender::StartSilenceRender", 3)
      << "start silence render have error.so call me for help.!";
  return false;
}

void SilenceRender::StopSilenceRender() {
  if (StopThread(kThreadTimeout)) {
    MIXTA_LOG(kFile, "SilenceRender::StopSilenceRender", 1) << "stop silence render success.";
  } else {
    MIXTA_LOG(kFile, "SilenceRender::StopSilenceRender", 3)
        << "stop silence render have error.so call me for help.!";
  }
}

void SilenceRender::OnDefaultDeviceChanged(Flow flow, Role role, const std::string& id) {
  // Only render-flow changes for the followed role count. switchCompleteEvent_ is set right after
  // the request, because this change is the one a waiting SwitchStream needs.
  if (flow != Flow::kRender) return;
  const char* function = "SilenceRender::OnDefaultRenderDeviceChange";
  if (role != followedRole_) {
    MIXTA_LOG(kFile, function, 1)
        << "default render device change.but ERole not we inuse. so skip this message.";
    return;
  }
  MIXTA_LOG(kFile, function, 1) << "default render device change.new deviceid:" << id;
  RequestSwitch();
  switchCompleteEvent_.Set();
}

void SilenceRender::OnSessionDisconnected(DisconnectReason reason) {
  // Device removal only requests a switch and does not set switchCompleteEvent_. SwitchStream then
  // waits up to kSwitchWait for a default-device change to set it, and gives up otherwise. A
  // format change sets both, so it does not depend on such a change. Any other reason is ignored.
  if (reason == DisconnectReason::kDeviceRemoval) {
    MIXTA_LOG(kFile, "SilenceRender::OnDeviceRemoveDisconnected", 1)
        << "audio session disconnected.because render device remove";
    RequestSwitch();
  } else if (reason == DisconnectReason::kFormatChanged) {
    MIXTA_LOG(kFile, "SilenceRender::OnFormatChangeDisconnected", 1)
        << "audio session disconnected.because render format changed";
    RequestSwitch();
    switchCompleteEvent_.Set();
  }
}

int SilenceRender::ThreadWorkFunc() {
  // Read once per thread run. A render started on the default endpoint follows default changes;
  // one started on a named id ends the loop on any switch request.
  followDefault_ = device_.isDefault;
  InitSwitchEvent();
  if (!InitAudioEngine()) {
    MIXTA_LOG(kFile, kThreadFunc, 2) << "init audio engine failed.";
    // Each failed start removes any listener already added and drops the stream before returning,
    // and none of these paths sets startEvent_.
    Unregister(false);
    client_.reset();
    return code::kFail;
  }
  if (!Register()) {
    MIXTA_LOG(kFile, kThreadFunc, 2) << "Register stream switch event observer failed.";
    Unregister(false);
    client_.reset();
    return code::kFail;
  }
  Result result = client_->Start();
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 2) << "iaudioclient start failed." << ResultText(result);
    Unregister(false);
    client_.reset();
    return result.code;
  }
  // Set only once the stream is running.
  startEvent_.Set();

  for (;;) {
    // At least every millisecond, whatever period the device reports.
    const auto wait = std::chrono::milliseconds(std::max<int64_t>(devicePeriodMs_ / 2, 1));
    // The first listed event to be signalled wins, so exit takes precedence over a switch. Any
    // other result, such as a timeout, tops up the buffer. For example, a 10 ms period waits 5 ms.
    const int which = platform::audio::WaitForAny({&exitEvent_, &switchEvent_}, wait);
    if (which == 0) {
      MIXTA_LOG(kFile, kThreadFunc, 1) << "exit silence render thread.";
      break;
    }
    if (which == 1) {
      // When not following the default, SwitchStream is never tried and a switch request ends the
      // loop.
      if (followDefault_ && SwitchStream()) {
        MIXTA_LOG(kFile, kThreadFunc, 1) << "switch stream success.";
        SwitchDone();
        // The new stream must play, or its endpoint falls silent again.
        result = client_->Start();
        if (result.Failed()) {
          MIXTA_LOG(kFile, kThreadFunc, 2) << "iaudioclient start failed." << ResultText(result);
          break;
        }
        continue;
      }
      MIXTA_LOG(kFile, kThreadFunc, 2)
          << "switch stream flag:" << (followDefault_ ? "true" : "false")
          << ".switch stream failed.";
      break;
    }
    // A failed top-up ends the loop.
    if (!RenderSilence()) break;
  }

  // client_ is null here after a switch that failed once the old stream was dropped, so Stop is
  // skipped.
  if (client_) {
    result = client_->Stop();
    if (result.Failed()) {
      MIXTA_LOG(kFile, kThreadFunc, 3) << "IAudioClient::Stop failed." << ResultText(result);
    }
  }
  Unregister(false);
  client_.reset();
  // A loop that ends, whether by exit or by failure, returns 0. Only a failure before the first
  // Start returns an error code.
  return 0;
}

// Fills only the free part of the buffer. For example, with 480 frames of buffer and 200 still
// queued, 280 frames of blockAlign_ bytes each are zeroed and released. A full buffer returns true
// without acquiring anything.
bool SilenceRender::RenderSilence() {
  uint32_t padding = 0;
  Result result = client_->GetCurrentPadding(&padding);
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 2)
        << "iaudioclient GetCurrentPadding failed." << ResultText(result);
    return false;
  }
  // Guards against padding larger than the buffer, which would wrap the unsigned subtraction.
  const uint32_t frames = bufferFrames_ > padding ? bufferFrames_ - padding : 0;
  if (frames == 0) return true;
  uint8_t* data = nullptr;
  result = client_->AcquireRenderBuffer(frames, &data);
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 2)
        << "iaudiorenderclient getbuffer failed." << ResultText(result);
    return false;
  }
  std::memset(data, 0, static_cast<size_t>(frames) * blockAlign_);
  result = client_->ReleaseRenderBuffer(frames, false);
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 2)
        << "iaudiorenderclient releasebuffer failed." << ResultText(result);
    return false;
  }
  return true;
}

// Runs on the thread, at start and again on every switch, and replaces client_ each time.
bool SilenceRender::InitAudioEngine() {
  const char* function = "SilenceRender::InitAudioEngine";
  if (!control_.system()) return false;
  EndpointInfo endpoint;
  // With isDefault set, the id is not used and the followed role's default render endpoint is
  // opened.
  Result result = control_.PickDevice(Flow::kRender, followedRole_, device_.isDefault,
                                      ToUtf8(device_.id), &endpoint);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "pick device failed." << ResultText(result);
    return false;
  }
  result = control_.system()->Activate(endpoint.id, &client_);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "activate iaudioclient failed." << ResultText(result);
    return false;
  }
  platform::audio::WaveFormat mix;
  result = client_->GetMixFormat(&mix);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "IAudioClient::GetMixFormat failed." << ResultText(result);
    return false;
  }
  int64_t defaultPeriod = 0;
  int64_t minimumPeriod = 0;
  result = client_->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "IAudioClient::GetDevicePeriod failed." << ResultText(result);
    return false;
  }
  MIXTA_LOG(kFile, function, 1) << "default period(ms):" << defaultPeriod / 10000
                                << " | minimum period(ms):" << minimumPeriod / 10000;
  // Periods come in 100-nanosecond units, so dividing by 10000 gives milliseconds. 100000 becomes
  // 10 ms, while a period under 10000 becomes 0, which the loop raises to a 1 ms wait.
  devicePeriodMs_ = defaultPeriod / 10000;
  platform::audio::StreamFlags flags;
  flags.noPersist = true;
  result = client_->Initialize(mix, flags, defaultPeriod);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "iaudoclient Initialize failed." << ResultText(result);
    return false;
  }
  result = client_->GetBufferSize(&bufferFrames_);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "iaudoclient GetBufferSize failed." << ResultText(result);
    return false;
  }
  // Bytes per frame of the mix format; RenderSilence multiplies it by the frame count.
  blockAlign_ = mix.blockAlign;
  uint8_t* data = nullptr;
  // The whole buffer is taken and released once before Start, with the release flag set to true,
  // unlike the top-ups in RenderSilence.
  result = client_->AcquireRenderBuffer(bufferFrames_, &data);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "iaudiorenderclient getbuffer failed." << ResultText(result);
    return false;
  }
  result = client_->ReleaseRenderBuffer(bufferFrames_, true);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "iaudiorenderclient ReleaseBuffer failed."
                                  << ResultText(result);
    return false;
  }
  return true;
}

// Each listener is added only once, guarded by its flag. After a switch, only the session listener
// for the new stream is added, while the endpoint listener stays registered.
bool SilenceRender::Register() {
  if (client_ && !sessionListenerRegistered_) {
    Result result = client_->RegisterSessionListener(this);
    if (result.Failed()) {
      MIXTA_LOG(kFile, "SilenceRender::Register", 2)
          << "iaudiosessioncontrol RegisterAudioSessionNotification failed." << ResultText(result);
      return false;
    }
    sessionListenerRegistered_ = true;
  }
  if (!endpointListenerRegistered_ && control_.system()) {
    Result result = control_.system()->RegisterEndpointListener(this);
    if (result.Failed()) {
      MIXTA_LOG(kFile, "SilenceRender::Register", 2)
          << "immdeviceenumerator RegisterEndpointNotificationCallback failed."
          << ResultText(result);
      return false;
    }
    endpointListenerRegistered_ = true;
  }
  return true;
}

// With keepEndpointListener set, the default-device listener stays, so a change during a switch is
// still received. The session flag is always cleared, because it belongs to the stream that is
// about to be dropped.
void SilenceRender::Unregister(bool keepEndpointListener) {
  if (client_ && sessionListenerRegistered_) client_->UnregisterSessionListener(this);
  sessionListenerRegistered_ = false;
  if (!keepEndpointListener && endpointListenerRegistered_ && control_.system()) {
    control_.system()->UnregisterEndpointListener(this);
    endpointListenerRegistered_ = false;
  }
}

// The order matters. The old session listener is removed before its stream is released. Then
// reopening waits until a default-device or format change has set switchCompleteEvent_, for at
// most kSwitchWait. Only after that does InitAudioEngine pick the current default.
bool SilenceRender::SwitchStream() {
  const char* function = "SilenceRender::SwitchStream";
  MIXTA_LOG(kFile, function, 1) << "start switch stream";
  Unregister(true);
  client_.reset();
  // A timeout returns with client_ null, so the thread ends without a stream to stop.
  if (platform::audio::WaitForAny({&switchCompleteEvent_}, kSwitchWait) != 0) {
    MIXTA_LOG(kFile, function, 3) << "wait for switch stream complete event timeout.";
    return false;
  }
  if (!InitAudioEngine()) {
    MIXTA_LOG(kFile, function, 2) << "init audio engine failed...";
    return false;
  }
  if (!Register()) {
    MIXTA_LOG(kFile, function, 2) << "register stream switch event observer failed...";
    return false;
  }
  return true;
}

}  // namespace mixta::audio_capture
