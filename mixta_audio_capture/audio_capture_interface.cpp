/*
 * Captures audio from a device endpoint, or from the render side in loopback mode, on a worker
 * thread, and hands each packet to the registered callbacks. StartEngine records the device and
 * requested format and starts the thread. ThreadWorkFunc then opens the stream, registers session
 * and endpoint listeners, starts the client, sets startEvent_ and runs CaptureLoop until
 * exitEvent_ or a failure. Device and session notifications call RequestSwitch, and most of them
 * set switchCompleteEvent_, which SwitchStream waits for before reopening the stream. Until the
 * first real packet arrives, the loop feeds silence of the elapsed length, so consumers receive
 * data from the start.
 */
#include "mixta_audio_capture/audio_capture_interface.h"

#include <algorithm>
#include <chrono>

#include "mixta_audio_capture/capture_log.h"
#include "mixta_audio_capture/wave_format_mixta_format.h"

namespace mixta::audio_capture {

using platform::audio::DisconnectReason;
using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Result;
using platform::audio::Role;
using platform::audio::WaveFormat;
namespace code = platform::audio::code;

namespace {

constexpr const char* kFile = "audio_capture_interface";
constexpr const char* kThreadFunc = "AudioCaptureInterface::ThreadWorkFunc";
// Bound on waiting for the capture thread to start and to stop.
constexpr auto kStartTimeout = std::chrono::milliseconds(2000);
// How long SwitchStream waits for switchCompleteEvent_ after dropping the old stream; past it the
// switch fails and the capture loop ends.
constexpr auto kSwitchWait = std::chrono::milliseconds(500);
// The loop also wakes on the timer; this only bounds the wait if it stalls.
constexpr auto kLoopWaitBound = std::chrono::milliseconds(1000);

}  // namespace

// Removes the first match only; an observer not in the list is ignored.
void CaptureCallbackInterface::UnRegisterEventCallback(CaptureEventObserver* observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end()) observers_.erase(it);
}

// Observers are called in the list's order, on the caller's thread.
void CaptureCallbackInterface::NotifyEvent(int event) {
  for (auto* observer : observers_) observer->OnCaptureEvent(event);
}

// Each sink that is set gets the same buffer, in a fixed order; only the timed function also gets
// how long ago the data was captured.
void CaptureCallbackInterface::DispatchData(const unsigned char* data, unsigned int bytes,
                                            unsigned long format, unsigned int channels,
                                            unsigned int sampleRate,
                                            std::int64_t capturedMicrosecondsAgo) {
  if (callback_) callback_->OnCaptureData(data, bytes, format, channels, sampleRate);
  if (function_) function_(data, bytes, format, channels, sampleRate);
  if (timedFunction_) {
    timedFunction_(data, bytes, format, channels, sampleRate, capturedMicrosecondsAgo);
  }
}

AudioCaptureInterface::AudioCaptureInterface(std::string threadName, bool loopback)
    : threadName_(std::move(threadName)), loopback_(loopback) {
  // Sets up device control before any start, so that InitAudioEngine finds control_.system()
  // ready.
  control_.InitAudioDeviceControl();
}

AudioCaptureInterface::~AudioCaptureInterface() {
  // Ends the thread before releasing, so the stream is not torn down under the running loop. The
  // worker's own release has already reset the pointers and listener flags, so the second release
  // does little.
  StopEngine();
  ReleaseStream();
}

bool AudioCaptureInterface::StartEngine(const AudioDeviceInfo& device, unsigned long format) {
  device_ = device;
  requestedFormat_ = format;
  // Cleared before the thread runs, so that a loop ending by itself at once
  // is not hidden by a late clear.
  stopped_ = 0;
  if (!StartThread(kStartTimeout)) {
    stopped_ = 1;
    MIXTA_LOG(kFile, "AudioCaptureInterface::Start", 3) << "start capture failed.";
    return false;
  }
  MIXTA_LOG(kFile, "AudioCaptureInterface::Start", 1)
      << "start audio capture success.thread id:" << ThreadId();
  return true;
}

bool AudioCaptureInterface::StopEngine() {
  // Returns false when there is no thread, for instance when it was never started.
  if (!HasThread()) return false;
  StopThread(kStartTimeout);
  stopped_ = 1;
  MIXTA_LOG(kFile, "AudioCaptureInterface::Stop", 1) << "stop audio capture.";
  return true;
}

void AudioCaptureInterface::OnDefaultDeviceChanged(Flow flow, Role role, const std::string&) {
  // Render-side changes go to the loopback handler and every other flow to the capture handler.
  if (flow == Flow::kRender) {
    OnDefaultRenderDeviceChange(role);
  } else {
    OnDefaultCaptureDeviceChange(role);
  }
}

void AudioCaptureInterface::OnSessionDisconnected(DisconnectReason reason) {
  // Disconnect reasons other than removal and format change are ignored.
  if (reason == DisconnectReason::kDeviceRemoval) {
    OnDeviceRemoveDisconnected();
  } else if (reason == DisconnectReason::kFormatChanged) {
    OnFormatChangeDisconnected();
  }
}

void AudioCaptureInterface::OnDefaultRenderDeviceChange(Role role) {
  // Only the followed role matters, and a render default change matters only when capturing in
  // loopback.
  if (role != followedRole_ || !loopback_) return;
  RequestSwitch();
  switchCompleteEvent_.Set();
}

void AudioCaptureInterface::OnDefaultCaptureDeviceChange(Role role) {
  // The mirror of the render case: capture default changes matter only when not in loopback.
  if (role != followedRole_ || loopback_) return;
  RequestSwitch();
  switchCompleteEvent_.Set();
}

// Unlike the other handlers this leaves switchCompleteEvent_ unset, so SwitchStream fails if no
// new default arrives within kSwitchWait.
void AudioCaptureInterface::OnDeviceRemoveDisconnected() {
  // The switch completes when a new default endpoint is announced.
  RequestSwitch();
}

// The device stays the same, so the switch may complete at once.
void AudioCaptureInterface::OnFormatChangeDisconnected() {
  RequestSwitch();
  switchCompleteEvent_.Set();
}

int AudioCaptureInterface::ThreadWorkFunc() {
  // Each setup failure below releases whatever was opened and returns without setting startEvent_.
  InitSwitchEvent();
  if (!InitAudioEngine()) {
    MIXTA_LOG(kFile, kThreadFunc, 3) << "InitAudioEngine failed.";
    ReleaseStream();
    return code::kFail;
  }
  if (!RegisterStreamSwitchEventObserver()) {
    MIXTA_LOG(kFile, kThreadFunc, 3) << "RegisterStreamSwitchEventObserver failed.";
    ReleaseStream();
    return code::kFail;
  }
  Result result = client_->Start();
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 3) << "IAudioClient::Start failed." << ResultText(result);
    ReleaseStream();
    return result.code;
  }
  // Zeros are counted from the moment the stream runs, not from when this
  // thread gets round to its loop.
  const int64_t started = control_.system()->GetClock().NowMicroseconds();
  // startEvent_ is set only once the client has started.
  startEvent_.Set();

  const bool stoppedByRequest = CaptureLoop(started);

  // client_ may already be null when a failed switch ended the loop after dropping the client.
  result = client_ ? client_->Stop() : Result::Ok();
  if (result.Failed()) {
    MIXTA_LOG(kFile, kThreadFunc, 3) << "IAudioClient::Stop failed." << ResultText(result);
  }
  ReleaseStream();
  if (!stoppedByRequest) {
    // The callers read this: the capture has ended although nobody stopped it.
    stopped_ = 1;
    MIXTA_LOG(kFile, kThreadFunc, 2) << "capture loop ended by itself.";
  }
  // 0 for a requested stop; kUnexpected tells apart a loop that ended by itself.
  return stoppedByRequest ? 0 : code::kUnexpected;
}

// True when the loop ended because it was asked to.
bool AudioCaptureInterface::CaptureLoop(int64_t lastFill) {
  const platform::audio::Clock& clock = control_.system()->GetClock();
  // While false, each timer wake delivers silence for the time since lastFill.
  bool firstPacket = false;
  if (!GetAudioRawDataParameter()) {
    MIXTA_LOG(kFile, kThreadFunc, 3) << "GetAudioRawDataParameter failed.";
    return false;
  }
  ResetZeroBuffer();

  for (;;) {
    // Index 0 is exitEvent_, 1 is switchEvent_ and anything else is the timer; a timeout just
    // waits again.
    const int which =
        platform::audio::WaitForAny({&exitEvent_, &switchEvent_, timer_.get()}, kLoopWaitBound);
    if (which == platform::audio::kWaitTimeout) continue;
    if (which == 0) {
      MIXTA_LOG(kFile, kThreadFunc, 1) << "capture loop need exit.";
      return true;
    }
    if (which == 1) {
      MIXTA_LOG(kFile, kThreadFunc, 1) << "switch stream.";
      // A stream that does not follow the default device cannot switch, so a switch request ends
      // the loop.
      if (followDefault_ && SwitchStream() && GetAudioRawDataParameter()) {
        MIXTA_LOG(kFile, kThreadFunc, 1) << "switch stream success.";
        SwitchDone();
        // The new stream may have another rate or frame size, so the zero buffer is rebuilt.
        // Silence filling resumes from now, which leaves the switch gap unfilled.
        ResetZeroBuffer();
        firstPacket = false;
        lastFill = clock.NowMicroseconds();
        Result started = client_->Start();
        if (started.Failed()) {
          MIXTA_LOG(kFile, kThreadFunc, 3) << "IAudioClient::Start failed." << ResultText(started);
          return false;
        }
        continue;
      }
      MIXTA_LOG(kFile, kThreadFunc, 3)
          << "switch stream flag:" << (followDefault_ ? "true" : "false")
          << ".switch stream failed.";
      return false;
    }

    // Timer: drain every packet that is ready.
    uint32_t packetFrames = 0;
    Result result = client_->GetNextPacketSize(&packetFrames);
    while (result.Succeeded() && packetFrames != 0) {
      const uint8_t* data = nullptr;
      uint32_t frames = 0;
      uint32_t flags = 0;
      result = client_->AcquirePacket(&data, &frames, &flags);
      if (result.Failed()) {
        MIXTA_LOG(kFile, kThreadFunc, 3)
            << "IAudioCaptureClient::GetBuffer failed." << ResultText(result);
        break;
      }
      if (!firstPacket) {
        MIXTA_LOG(kFile, kThreadFunc, 1) << "this device can capture data.";
        firstPacket = true;
      }
      // Frames times bytes per frame: 480 frames of stereo 32-bit samples, 8 bytes each, give 3840
      // bytes.
      const size_t bytes = static_cast<size_t>(frames) * blockAlign_;
      const int64_t now = clock.NowMicroseconds();
      const int64_t age = PacketAge(now);
      if (flags & platform::audio::kPacketSilent) {
        // The endpoint says the packet is silence whatever its bytes hold.
        DeliverZeros(bytes, now - age);
      } else if (data != nullptr && bytes != 0) {
        DispatchData(data, static_cast<unsigned int>(bytes), formatBits_, channels_, sampleRate_,
                     age);
      }
      // Every acquired packet is released, silent ones included, before the next size query.
      result = client_->ReleasePacket(frames);
      if (result.Failed()) {
        MIXTA_LOG(kFile, kThreadFunc, 3)
            << "IAudioCaptureClient::ReleaseBuffer failed." << ResultText(result);
        break;
      }
      result = client_->GetNextPacketSize(&packetFrames);
    }
    // A failed acquire or release breaks out with result still failed, so it also ends the loop
    // here.
    if (result.Failed()) {
      MIXTA_LOG(kFile, kThreadFunc, 3)
          << "IAudioCaptureClient::GetNextPacketSize failed." << ResultText(result);
      return false;
    }
    if (!firstPacket) {
      // Example: 10 ms since lastFill at 48000 Hz gives 480 frames, dated 480 × 1000000 / 48000 =
      // 10000 µs back. After the first real packet, silence comes only from flagged packets.
      const int64_t now = clock.NowMicroseconds();
      const double elapsedSeconds = static_cast<double>(now - lastFill) / 1000.0 / 1000.0;
      lastFill = now;
      // A stall longer than the zero buffer delivers one second, no more.
      const auto frames =
          std::min<uint64_t>(static_cast<uint64_t>(elapsedSeconds * sampleRate_), sampleRate_);
      DeliverZeros(static_cast<size_t>(frames) * blockAlign_,
                   now - static_cast<int64_t>(frames) * 1000000 / std::max(sampleRate_, 1u));
    }
  }
}

// How long ago the packet acquired last began, by the stream's own timing;
// a stream that cannot tell counts as just captured.
int64_t AudioCaptureInterface::PacketAge(int64_t nowUs) const {
  int64_t capturedAt = 0;
  // A capture time later than now is clamped to an age of 0.
  if (client_->GetPacketCaptureTime(&capturedAt).Failed()) return 0;
  return std::max<int64_t>(nowUs - capturedAt, 0);
}

// Sends silence in chunks of at most one second, the zero buffer's size. Each chunk's age comes
// from the start time, which is advanced by the length of the chunks already sent. Example: 1.5 s
// at 192000 bytes/s sends 192000 bytes, then 96000 bytes dated 1000000 µs later. A zero rate or
// frame size leaves the buffer empty and sends nothing.
void AudioCaptureInterface::DeliverZeros(size_t bytes, int64_t sinceUs) {
  const platform::audio::Clock& clock = control_.system()->GetClock();
  const int64_t bytesPerSecond = static_cast<int64_t>(blockAlign_) * sampleRate_;
  int64_t start = sinceUs;
  while (bytes > 0 && !zeroBuffer_.empty()) {
    const size_t part = std::min(bytes, zeroBuffer_.size());
    DispatchData(zeroBuffer_.data(), static_cast<unsigned int>(part), formatBits_, channels_,
                 sampleRate_, std::max<int64_t>(clock.NowMicroseconds() - start, 0));
    if (bytesPerSecond > 0) start += static_cast<int64_t>(part) * 1000000 / bytesPerSecond;
    bytes -= part;
  }
}

void AudioCaptureInterface::ResetZeroBuffer() {
  // One second of audio: 8 bytes × 48000 Hz = 384000 bytes.
  const size_t size = static_cast<size_t>(blockAlign_) * sampleRate_;
  if (zeroBuffer_.capacity() < size) zeroBuffer_.reserve(size);
  zeroBuffer_.assign(size, 0);
}

bool AudioCaptureInterface::GetAudioRawDataParameter() {
  unsigned long bits = 0;
  // Fails when the stream format has no matching library format; the layout fields below then keep
  // their old values.
  Result result = WaveFormatMixtaFormat::Convert(streamFormat_, &bits);
  if (result.Failed()) {
    MIXTA_LOG(kFile, "AudioCaptureInterface::GetAudioRawDataParameter", 3)
        << "WAVEFORMATEX convert to mixta::audio_capture::MixtaAudioFormat failed."
        << ResultText(result);
    return false;
  }
  blockAlign_ = streamFormat_.blockAlign;
  channels_ = streamFormat_.channels;
  sampleRate_ = streamFormat_.sampleRate;
  formatBits_ = bits;
  WaveFormatMixtaFormat::WaveSpeakerPosition(streamFormat_);
  return true;
}

// Opening order: pick the endpoint, activate a client, read the period, arm the timer, choose the
// format and initialize. Any failure returns false with client_ possibly set, which the caller's
// ReleaseStream clears.
bool AudioCaptureInterface::InitAudioEngine() {
  const char* function = "AudioCaptureInterface::InitAudioEngine";
  if (!control_.system()) {
    MIXTA_LOG(kFile, function, 3) << "pick device failed.";
    return false;
  }
  const Flow flow = device_.type == kRenderDevice ? Flow::kRender : Flow::kCapture;
  EndpointInfo endpoint;
  Result result =
      control_.PickDevice(flow, followedRole_, device_.isDefault, ToUtf8(device_.id), &endpoint);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "pick device failed." << ResultText(result);
    return false;
  }
  MIXTA_LOG(kFile, function, 1) << "pick audio device.name:" << endpoint.name
                                << " | deviceid:" << endpoint.id;
  // Only the default device follows default changes; a named device never switches.
  followDefault_ = device_.isDefault;
  MIXTA_LOG(kFile, function, 1) << (followDefault_
                                        ? "defualt device capture. so we support switch stream."
                                        : "not device capture. so we dont support switch stream.");

  result = control_.system()->Activate(endpoint.id, &client_);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "activate IAudioClient failed." << ResultText(result);
    MIXTA_LOG(kFile, function, 3) << "init audio client.";
    return false;
  }
  MIXTA_LOG(kFile, function, 1) << "this os support iaudioclient2";
  result = client_->SetClientProperties(!loopback_);
  // A failure here is only a warning; setup continues.
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 2) << "IAudioClient2::SetClientProperties failed."
                                  << ResultText(result);
  } else {
    MIXTA_LOG(kFile, function, 1) << "IAudioClient2::SetClientProperties success.";
  }

  int64_t defaultPeriod = 0;
  int64_t minimumPeriod = 0;
  result = client_->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "IAudioClient::GetDevicePeriod failed." << ResultText(result);
    return false;
  }
  MIXTA_LOG(kFile, function, 1) << "default period(ms):" << defaultPeriod / 10000
                                << " | minimum period(ms):" << minimumPeriod / 10000;
  // Periods are in 100 ns units, so 100000 gives 10 ms. Anything under 10000 truncates to 0, which
  // the timer and Initialize both raise to a minimum.
  devicePeriodMs_ = defaultPeriod / 10000;

  if (!InitWakeupTimer()) {
    MIXTA_LOG(kFile, function, 3) << "InitWakeupTimer failed.";
    return false;
  }
  if (!LoadAudioFormat()) {
    MIXTA_LOG(kFile, function, 3) << "LoadAudioFormat failed.";
    return false;
  }
  platform::audio::StreamFlags flags;
  flags.loopback = loopback_;
  // At least one millisecond of buffer, whatever period the device reports.
  result = client_->Initialize(streamFormat_, flags, std::max<int64_t>(devicePeriodMs_, 1) * 10000);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "IAudioClient::Initialize failed." << ResultText(result);
    return false;
  }
  return true;
}

bool AudioCaptureInterface::InitWakeupTimer() {
  // A device period under 2 ms would give a period of 0, a timer that fires
  // once: wake at least every millisecond.
  const int64_t timerPeriodMs = std::max<int64_t>(devicePeriodMs_ / 2, 1);
  timer_ = std::make_unique<platform::audio::PeriodicTimer>(control_.system()->GetClock());
  // First wake after half a period in microseconds, at least 500: a 10 ms period fires first at
  // 5000 µs, then every 5 ms.
  timer_->Arm(std::chrono::microseconds(std::max<int64_t>(devicePeriodMs_ * 500, 500)),
              std::chrono::milliseconds(timerPeriodMs));
  return true;
}

bool AudioCaptureInterface::LoadAudioFormat() {
  const char* function = "AudioCaptureInterface::LoadAudioFormat";
  WaveFormat format;
  Result result = client_->GetMixFormat(&format);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "IAudioClient::GetMixFormat failed." << ResultText(result);
    return false;
  }
  bool integer = true;
  int width = 16;
  // 16-bit integer samples unless RequestedSample sets otherwise from the requested format.
  WaveFormatMixtaFormat::RequestedSample(requestedFormat_, &integer, &width);
  result = WaveFormatMixtaFormat::WaveFormatEdit(integer, width, &format);
  if (result.Failed()) {
    MIXTA_LOG(kFile, function, 3) << "WaveFormatMixtaFormat::WaveFormatEdit failed."
                                  << ResultText(result);
    return false;
  }
  WaveFormat closest;
  result = client_->IsFormatSupported(format, &closest);
  // kFalse takes the endpoint's closest match, and kUnsupportedFormat keeps the edited format; any
  // other code fails.
  if (result.code == code::kOk) {
    MIXTA_LOG(kFile, function, 1)
        << "Succeeded and the audio endpoint device supports the specified stream format.";
  } else if (result.code == code::kFalse) {
    MIXTA_LOG(kFile, function, 1)
        << "Succeeded with a closest match to the specified format.we copy this format";
    format = closest;
  } else if (result.code == code::kUnsupportedFormat) {
    MIXTA_LOG(kFile, function, 1)
        << "Succeeded but the specified format is not supported in exclusive mode.";
  } else {
    MIXTA_LOG(kFile, function, 1) << "IAudioClient::IsFormatSupported failed.!"
                                  << ResultText(result);
    return false;
  }
  streamFormat_ = format;
  return true;
}

bool AudioCaptureInterface::RegisterStreamSwitchEventObserver() {
  const char* function = "AudioCaptureInterface::RegisterStreamSwitchEventObserver";
  // The flags make a call after a switch register only what was dropped, so the kept endpoint
  // listener is not registered twice.
  if (client_ && !sessionListenerRegistered_) {
    Result result = client_->RegisterSessionListener(this);
    if (result.Failed()) {
      MIXTA_LOG(kFile, function, 3)
          << "RegisterAudioSessionNotification failed." << ResultText(result);
      return false;
    }
    sessionListenerRegistered_ = true;
  }
  if (!endpointListenerRegistered_) {
    Result result = control_.system()->RegisterEndpointListener(this);
    if (result.Failed()) {
      MIXTA_LOG(kFile, function, 3)
          << "RegisterEndpointNotificationCallback failed." << ResultText(result);
      return false;
    }
    endpointListenerRegistered_ = true;
  }
  return true;
}

void AudioCaptureInterface::UnregisterStreamSwitchEventObserver(bool keepEndpointListener) {
  const char* function = "AudioCaptureInterface::UnregisterStreamSwitchEventObserver";
  if (client_ && sessionListenerRegistered_) {
    Result result = client_->UnregisterSessionListener(this);
    // kNotFound counts as already unregistered. The session flag is cleared even when client_ is
    // null or the call fails.
    if (result.Failed() && result.code != code::kNotFound) {
      MIXTA_LOG(kFile, function, 3)
          << "UnregisterAudioSessionNotification failed." << ResultText(result);
    }
  }
  sessionListenerRegistered_ = false;
  if (!keepEndpointListener && endpointListenerRegistered_ && control_.system()) {
    Result result = control_.system()->UnregisterEndpointListener(this);
    if (result.Failed() && result.code != code::kNotFound) {
      MIXTA_LOG(kFile, function, 3)
          << "UnregisterEndpointNotificationCallback failed." << ResultText(result);
    }
    endpointListenerRegistered_ = false;
  }
}

bool AudioCaptureInterface::SwitchStream() {
  const char* function = "AudioCaptureInterface::SwitchStream";
  MIXTA_LOG(kFile, function, 1) << "start switch stream";
  // The endpoint listener stays: it is what announces the new default.
  UnregisterStreamSwitchEventObserver(true);
  client_.reset();
  timer_.reset();
  // Handlers usually set the event right after requesting the switch, so this returns at once. A
  // device removal instead waits for a new default to be announced.
  if (platform::audio::WaitForAny({&switchCompleteEvent_}, kSwitchWait) != 0) {
    MIXTA_LOG(kFile, function, 3) << "not found new device to switch.";
    return false;
  }
  MIXTA_LOG(kFile, function, 1) << "switch stream complete.";
  if (!InitAudioEngine()) {
    MIXTA_LOG(kFile, function, 3) << "init audio engine failed...";
    return false;
  }
  if (!RegisterStreamSwitchEventObserver()) {
    MIXTA_LOG(kFile, function, 3) << "register stream switch event observer failed...";
    return false;
  }
  return true;
}

void AudioCaptureInterface::ReleaseStream() {
  // Drops both listeners, then the client and the timer; InitAudioEngine and the thread function
  // both rely on this after failures.
  UnregisterStreamSwitchEventObserver(false);
  client_.reset();
  timer_.reset();
}

}  // namespace mixta::audio_capture
