/*
 * Captures one microphone through the platform sound system and hands its packets to a caller's
 * callback on a thread of its own, always as 16-bit interleaved PCM. MicrophoneCapture forwards to
 * Impl. Impl's Start finds the endpoint by name, opens and starts a stream, arms a periodic timer
 * and launches Pump. Pump waits on the timer or an exit event, drains every ready packet through
 * Deliver, and fills silence until the first real packet arrives. Stop sets the exit event and
 * joins the thread before the stream and its helpers are released, and one mutex orders Start
 * against Stop.
 */
#include "platform/mixta_capture/MicrophoneCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/sound_system.h"
#include "platform/audio/waitable.h"
#include "platform/text/code_page.h"
#include "platform/thread/thread_name.h"

namespace {

namespace audio = platform::audio;

// A function-local static, so the slot exists on first use whatever order other units' statics
// start in. SetMixtaCaptureLogCallback and every MIC_LOG share this one slot.
platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

#define MIC_LOG(function, level)                                                               \
  platform::log::LogRecord(LogSlot(), "MicrophoneCapture", __LINE__, function, level, nullptr) \
      .stream()

// Endpoint ids and names are UTF-8 narrow strings, while the public API takes and returns wide
// strings; Narrow and Wide convert between the two.
std::string Narrow(const std::wstring& text) {
  std::string out;
  platform::text::FromWide(text, platform::text::CodePage::Utf8, &out);
  return out;
}

std::wstring Wide(const std::string& text) {
  std::wstring out;
  platform::text::ToWide(text, platform::text::CodePage::Utf8, &out);
  return out;
}

// Nothing when the sound system could not be asked.
std::optional<std::vector<audio::EndpointInfo>> Microphones(audio::SoundSystem& system) {
  std::vector<audio::EndpointInfo> endpoints;
  if (system.ActiveEndpoints(audio::Flow::kCapture, &endpoints).Failed()) return std::nullopt;
  // An endpoint that vanished while it was being read has no identity.
  endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(),
                                 [](const audio::EndpointInfo& e) { return e.id.empty(); }),
                  endpoints.end());
  return endpoints;
}

// The microphone with that name now, if any.
bool FindByName(audio::SoundSystem& system, const std::wstring& name,
                audio::EndpointInfo* found) {
  const std::string wanted = Narrow(name);
  // A failed query counts as no match, so the caller cannot tell it from a missing microphone. The
  // comparison is exact, and with duplicate names the first endpoint listed wins.
  for (const auto& endpoint : Microphones(system).value_or(std::vector<audio::EndpointInfo>())) {
    if (endpoint.name == wanted) {
      *found = endpoint;
      return true;
    }
  }
  return false;
}

// The device's own layout with 16-bit integer samples: the recorder's mixer
// takes integer PCM only.
audio::WaveFormat SixteenBitFormOf(const audio::WaveFormat& mix) {
  audio::WaveFormat format = mix;
  // Extensible formats carry the sample type in subFormat and a separate valid-bit count, so both
  // change; plain formats carry it in the tag alone. Channels and rate are kept.
  if (format.tag == audio::WaveFormat::kTagExtensible) {
    format.subFormat = audio::WaveFormat::SubFormat::kPcm;
    format.validBitsPerSample = 16;
  } else {
    format.tag = audio::WaveFormat::kTagPcm;
  }
  format.bitsPerSample = 16;
  format.Complete();
  return format;
}

// Upper bound on one wait in Pump, so the loop wakes at least this often even if the timer never
// fires.
constexpr auto kLoopWaitBound = std::chrono::milliseconds(200);

}  // namespace

void SetMixtaCaptureLogCallback(LogCallback callback) { LogSlot().Set(callback); }

// One stream on one microphone and the thread that pumps its packets to the
// data callback, converted to 16-bit PCM when the device delivers another
// sample layout.
class MicrophoneCapture::Impl {
 public:
  explicit Impl(TimedDataCallback onData) : onData_(std::move(onData)) {}

  ~Impl() { Stop(); }

  // Holds control_ for the whole start, so a concurrent Stop waits, and any previous capture is
  // stopped first. Order matters here: OpenStream sets wakePeriod_, which arms the timer. Every
  // member Pump reads is in place before the thread starts, and starting the thread also publishes
  // firstPacket_ = false to it.
  bool Start(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(control_);
    StopLocked();
    auto system = audio::GetSoundSystem();
    audio::EndpointInfo endpoint;
    if (!system || !FindByName(*system, name, &endpoint)) {
      MIC_LOG("MicrophoneCapture::StartMicrophone", 2) << "microphone not found:" << Narrow(name);
      return false;
    }
    if (!OpenStream(*system, endpoint)) {
      // OpenStream can fail after Activate has filled stream_. No pump was started, so
      // StopLocked's joinable check would not release the stream; it is dropped here instead.
      stream_.reset();
      MIC_LOG("MicrophoneCapture::StartMicrophone", 3)
          << "start microphone failed:" << Narrow(name);
      return false;
    }
    exit_ = std::make_unique<audio::Event>(true);
    timer_ = std::make_unique<audio::PeriodicTimer>(system->GetClock());
    timer_->Arm(std::chrono::microseconds(wakePeriod_), wakePeriod_);
    system_ = system;
    firstPacket_ = false;
    pump_ = std::thread(&Impl::Pump, this);
    MIC_LOG("MicrophoneCapture::StartMicrophone", 1) << "microphone started:" << Narrow(name);
    return true;
  }

  // After it returns no data call is running and none follows.
  void Stop() {
    std::lock_guard<std::mutex> lock(control_);
    StopLocked();
  }

 private:
  void StopLocked() {
    // Returns at once when no pump thread exists, so Stop may be called at any time, twice, or
    // before Start.
    if (!pump_.joinable()) return;
    // The pump thread reads stream_, timer_, exit_ and system_. It is therefore signalled and
    // joined before any of them is stopped or released; reversing the order would leave it
    // touching freed objects.
    exit_->Set();
    pump_.join();
    stream_->Stop();
    stream_.reset();
    timer_.reset();
    exit_.reset();
    system_.reset();
  }

  bool OpenStream(audio::SoundSystem& system, const audio::EndpointInfo& endpoint) {
    const char* function = "MicrophoneCapture::StartMicrophone";
    audio::Result result = system.Activate(endpoint.id, &stream_);
    if (result.Failed()) {
      MIC_LOG(function, 3) << "activate failed:" << result.message;
      return false;
    }
    audio::WaveFormat mix;
    result = stream_->GetMixFormat(&mix);
    if (result.Failed()) {
      MIC_LOG(function, 3) << "mix format failed:" << result.message;
      return false;
    }
    audio::WaveFormat format = SixteenBitFormOf(mix);
    audio::WaveFormat closest;
    result = stream_->IsFormatSupported(format, &closest);
    // Three outcomes are possible. Success keeps the 16-bit form, kFalse adopts the closest format
    // the stream filled in, and a failure falls back to the mix format. In the last two cases
    // Deliver converts whenever the result differs from delivered_.
    if (result.code == audio::code::kFalse) {
      format = closest;
    } else if (result.Failed()) {
      // The device's own format, converted here.
      format = mix;
    }
    // A layout that cannot be converted is refused at start, rather than having every packet
    // dropped later in Deliver.
    if (!format.HasConvertibleSamples()) {
      MIC_LOG(function, 3) << "unsupported sample layout | bits:" << format.bitsPerSample;
      return false;
    }
    stream_->SetClientProperties(true);
    int64_t defaultPeriod = 0;
    int64_t minimumPeriod = 0;
    // The period comes in 100-nanosecond units, so the fallback 100000 is 10 ms. For example,
    // 100000 gives periodMs 10, wakePeriod_ 5 ms and a buffer of 10 × 10000 = 100000 units for
    // Initialize. A period under 10 ms still gives periodMs 1.
    if (stream_->GetDevicePeriod(&defaultPeriod, &minimumPeriod).Failed()) defaultPeriod = 100000;
    const auto periodMs = std::max<int64_t>(defaultPeriod / 10000, 1);
    // Wake twice per device period, at least every millisecond.
    wakePeriod_ = std::chrono::milliseconds(std::max<int64_t>(periodMs / 2, 1));
    result = stream_->Initialize(format, audio::StreamFlags{}, periodMs * 10000);
    if (result.Failed()) {
      MIC_LOG(function, 3) << "initialize failed:" << result.message;
      return false;
    }
    // format_ is what the device delivers and delivered_ is its 16-bit form. They are equal when
    // the 16-bit request was accepted, which lets Deliver copy bytes unchanged.
    format_ = format;
    delivered_ = SixteenBitFormOf(format);
    result = stream_->Start();
    if (result.Failed()) {
      MIC_LOG(function, 3) << "stream start failed:" << result.message;
      return false;
    }
    return true;
  }

  // Runs on its own thread until the exit event fires or the stream fails. It is the only caller
  // of DrainPackets and Deliver, so buffer_ and firstPacket_ need no lock while it runs.
  void Pump() {
    platform::thread::SetCurrentThreadName("MicrophoneCap");
    const audio::Clock& clock = system_->GetClock();
    int64_t lastFill = clock.NowMicroseconds();
    for (;;) {
      // Index 0 is exit_ by its place in this list. A timeout only loops, and any other answer
      // drains the stream.
      const int which = audio::WaitForAny({exit_.get(), timer_.get()}, kLoopWaitBound);
      if (which == 0) return;
      if (which == audio::kWaitTimeout) continue;
      if (!DrainPackets()) {
        // The microphone went away: data stops, the caller notices silence.
        MIC_LOG("MicrophoneCapture::Pump", 2) << "capture ended by the device.";
        return;
      }
      if (!firstPacket_) {
        // Until the device delivers, silence keeps the caller's time line
        // going; a stall delivers one second, no more.
        const int64_t now = clock.NowMicroseconds();
        // Example at 48000 Hz: 5000 µs since the last fill gives 240 frames, reported as 5000 µs
        // old, while a 3 s stall gives 48000 frames, capped at one second. lastFill moves to now
        // either way, so skipped time is not made up later.
        const auto frames = std::min<int64_t>((now - lastFill) * delivered_.sampleRate / 1000000,
                                              delivered_.sampleRate);
        lastFill = now;
        // A clock going backwards would give negative frames. They become 0, and Deliver drops
        // empty blocks.
        Deliver(nullptr, static_cast<uint32_t>(std::max<int64_t>(frames, 0)), true,
                frames * 1000000 / std::max<int64_t>(delivered_.sampleRate, 1));
      }
    }
  }

  // Returns false only when a stream call fails, which Pump treats as the end of capture; an empty
  // queue returns true.
  bool DrainPackets() {
    uint32_t packetFrames = 0;
    audio::Result result = stream_->GetNextPacketSize(&packetFrames);
    while (result.Succeeded() && packetFrames != 0) {
      const uint8_t* data = nullptr;
      uint32_t frames = 0;
      uint32_t flags = 0;
      result = stream_->AcquirePacket(&data, &frames, &flags);
      if (result.Failed()) return false;
      // Any acquired packet, silent or not, sets this and ends Pump's silence filling until the
      // next Start resets it.
      firstPacket_ = true;
      int64_t capturedAt = 0;
      const int64_t now = system_->GetClock().NowMicroseconds();
      // A block whose capture time the stream cannot report is called 0 µs old; a capture time
      // later than now also gives 0.
      const int64_t age =
          stream_->GetPacketCaptureTime(&capturedAt).Succeeded() ? std::max<int64_t>(now - capturedAt, 0) : 0;
      Deliver(data, frames, (flags & audio::kPacketSilent) != 0, age);
      // data points into the stream's buffer, so the packet is released only after Deliver has
      // copied or converted it.
      result = stream_->ReleasePacket(frames);
      if (result.Failed()) return false;
      result = stream_->GetNextPacketSize(&packetFrames);
    }
    return result.Succeeded();
  }

  void Deliver(const uint8_t* data, uint32_t frames, bool silent, int64_t ageUs) {
    if (frames == 0) return;
    // Sized by delivered_, the layout the callback receives. In the copy branch format_ equals
    // delivered_, so this is also the packet's own size.
    const std::size_t bytes = static_cast<std::size_t>(frames) * delivered_.blockAlign;
    if (silent || data == nullptr) {
      // The endpoint says the packet is silence whatever its bytes hold.
      buffer_.assign(bytes, 0);
    } else if (format_ == delivered_) {
      buffer_.assign(data, data + bytes);
    } else if (!audio::ConvertSamples(format_, data, frames, delivered_, &buffer_)) {
      return;
    }
    // buffer_ is reused from call to call, so the pointer handed over stays valid only until the
    // next Deliver. The bits argument is always 16.
    if (onData_) {
      onData_(buffer_.data(), static_cast<unsigned int>(buffer_.size()), 16,
              static_cast<int>(delivered_.channels), static_cast<int>(delivered_.sampleRate),
              ageUs);
    }
  }

  TimedDataCallback onData_;
  // Start and stop may come from two threads.
  std::mutex control_;
  std::shared_ptr<audio::SoundSystem> system_;
  std::unique_ptr<audio::SoundStream> stream_;
  std::unique_ptr<audio::Event> exit_;
  std::unique_ptr<audio::PeriodicTimer> timer_;
  // OpenStream replaces this before every use; 5 ms holds only until then.
  std::chrono::milliseconds wakePeriod_{5};
  audio::WaveFormat format_;
  audio::WaveFormat delivered_;
  std::vector<uint8_t> buffer_;
  // False from Start until the first packet is acquired; while false, Pump feeds silence.
  bool firstPacket_ = false;
  std::thread pump_;
};

// The plain callback is wrapped in a timed one that drops the capture age. An empty callback is
// tested inside the wrapper, so nothing is called.
MicrophoneCapture::MicrophoneCapture(DataCallback onData)
    : MicrophoneCapture(TimedDataCallback(
          [onData = std::move(onData)](unsigned char* data, unsigned int bytes, int bits,
                                       int channels, int rate, std::int64_t) {
            if (onData) onData(data, bytes, bits, channels, rate);
          })) {}

MicrophoneCapture::MicrophoneCapture(TimedDataCallback onData)
    : impl_(std::make_unique<Impl>(std::move(onData))) {}

MicrophoneCapture::~MicrophoneCapture() = default;

std::list<MicrophoneDevice> MicrophoneCapture::GetMicrophones() {
  // A failed query and an absence of microphones both give an empty list here; TryGetMicrophones
  // tells them apart.
  return TryGetMicrophones().value_or(std::list<MicrophoneDevice>());
}

std::optional<std::list<MicrophoneDevice>> MicrophoneCapture::TryGetMicrophones() {
  auto system = audio::GetSoundSystem();
  // A missing sound system returns nothing without a log record, while a failed query is logged.
  if (!system) return std::nullopt;
  const auto endpoints = Microphones(*system);
  if (!endpoints) {
    MIC_LOG("MicrophoneCapture::GetMicrophones", 2) << "the sound system could not be asked.";
    return std::nullopt;
  }
  std::list<MicrophoneDevice> microphones;
  for (const auto& endpoint : *endpoints) {
    // Both fields are converted from UTF-8. StartMicrophone and SetMicrophoneVolume match on the
    // name, never the id.
    microphones.push_back({Wide(endpoint.id), Wide(endpoint.name)});
  }
  return microphones;
}

bool MicrophoneCapture::SetMicrophoneVolume(const std::wstring& name, const int& volume) {
  auto system = audio::GetSoundSystem();
  audio::EndpointInfo endpoint;
  if (!system || !FindByName(*system, name, &endpoint)) return false;
  // The level goes to the sound system as given; no range check happens here.
  const auto result = system->SetInputVolume(endpoint.id, volume);
  if (result.Failed()) {
    MIC_LOG("MicrophoneCapture::SetMicrophoneVolume", 2) << "set volume failed:" << result.message;
    return false;
  }
  return true;
}

bool MicrophoneCapture::StartMicrophone(const std::wstring& name) { return impl_->Start(name); }

void MicrophoneCapture::StopMicrophone() { impl_->Stop(); }
