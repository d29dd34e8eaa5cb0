// The sound system on PulseAudio. A sink's monitor source is its loopback;
// sources that monitor nothing are the microphones. PulseAudio has no
// device roles: a new default sink or source is the default for every role.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/sound_system.h"

namespace platform::audio {

namespace {

constexpr int64_t kDefaultPeriod = 100000;  // 10 ms in 100-ns units
constexpr int64_t kMinimumPeriod = 30000;
// PulseAudio wants more than one period queued to play without gaps.
constexpr int64_t kMinimumRenderBuffer = 400000;

Result NotRunning() { return Result::Error(code::kServiceNotRunning, "no sound server"); }

bool ToSampleFormat(const WaveFormat& f, pa_sample_format_t* out) {
  if (f.IsFloat()) {
    if (f.bitsPerSample != 32) return false;
    *out = PA_SAMPLE_FLOAT32LE;
    return true;
  }
  if (!f.IsPcm()) return false;
  switch (f.bitsPerSample) {
    case 8:
      *out = PA_SAMPLE_U8;
      return true;
    case 16:
      *out = PA_SAMPLE_S16LE;
      return true;
    case 24:
      *out = PA_SAMPLE_S24LE;
      return true;
    case 32:
      *out = PA_SAMPLE_S32LE;
      return true;
    default:
      return false;
  }
}

WaveFormat FromSampleSpec(const pa_sample_spec& spec) {
  uint16_t tag = WaveFormat::kTagPcm;
  int bits = 16;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      bits = 8;
      break;
    case PA_SAMPLE_S24LE:
      bits = 24;
      break;
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S32LE:
      bits = 32;
      break;
    case PA_SAMPLE_FLOAT32LE:
      tag = WaveFormat::kTagFloat;
      bits = 32;
      break;
    default:
      bits = 16;
      break;  // the server converts to whatever is asked
  }
  return WaveFormat::Make(tag, bits, spec.channels, static_cast<int>(spec.rate));
}

struct EndpointRecord {
  std::string id;
  std::string name;
  Flow flow = Flow::kRender;
  std::string sourceForCapture;  // a sink's monitor, or the source itself
  pa_sample_spec spec{};
  uint32_t index = PA_INVALID_INDEX;
};

}  // namespace

// When a call that needs the server's answer gives up, on PulseAudio's
// monotonic clock.
class Deadline {
 public:
  Deadline()
      : at_(pa_rtclock_now() +
            static_cast<pa_usec_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(kServerAnswerLimit)
                    .count())) {}
  pa_usec_t at() const { return at_; }
  bool Passed() const { return pa_rtclock_now() >= at_; }

 private:
  pa_usec_t at_;
};

// The connection, shared by the system and its streams.
//
// A server that stops answering (stopped, swapped out, hung) must not hold
// its callers: every wait for it ends at the caller's deadline. Once one
// wait has given up, the server counts as not answering and later waits end
// at once, until it shows a sign of life (the answer to a probe, or a change
// of the connection's state).
class PulseCore {
 public:
  PulseCore() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseCore() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    DropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Under the lock. Connects when not connected; false when the server
  // cannot be reached or does not answer by the deadline. A connection still
  // being made is kept, so that a server that answers late is found ready.
  bool EnsureConnected(const Deadline& deadline) {
    if (!loop_) return false;
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY && subscribed_) {
      return true;
    }
    if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      DropContext();
      if (!NewContext()) return false;
    }
    const bool settled = WaitUntil(
        [this] {
          const pa_context_state_t state = pa_context_get_state(context_);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        deadline);
    if (!settled) return false;
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      DropContext();
      return false;
    }
    if (!subscribed_) {
      const auto mask = static_cast<pa_subscription_mask_t>(
          PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
      if (!Wait(pa_context_subscribe(context_, mask, &PulseCore::OnSuccess, this), deadline)) {
        return false;
      }
      if (!RefreshEndpoints(deadline)) return false;
      announcedEndpoints_ = endpoints_;
      announcedSink_ = defaultSink_;
      announcedSource_ = defaultSource_;
      subscribed_ = true;
    }
    return true;
  }

  // Under the lock: waits for an operation to finish; false (the operation
  // abandoned) when the server did not answer by the deadline.
  bool Wait(pa_operation* operation, const Deadline& deadline) {
    if (!operation) return false;
    const bool done = WaitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
        deadline);
    // Its callback would otherwise run later, for a caller that has gone.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }

  // Under the lock: reads sinks, sources and defaults afresh; false when the
  // reading did not finish.
  bool RefreshEndpoints(const Deadline& deadline) {
    auto* snapshot = new Snapshot(this, false);
    pa_operation* operation = Fetch(snapshot);
    if (!operation) {
      delete snapshot;
      return false;
    }
    pa_operation_unref(operation);
    WaitUntil(
        [this, snapshot] {
          return snapshot->done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        },
        deadline);
    if (!snapshot->done) {
      snapshot->abandoned = true;  // the chain frees it if it ever ends
      return false;
    }
    endpoints_ = snapshot->endpoints;
    defaultSink_ = snapshot->sink;
    defaultSource_ = snapshot->source;
    delete snapshot;
    return true;
  }

  std::vector<EndpointRecord> Endpoints() const { return endpoints_; }
  std::string DefaultSink() const { return defaultSink_; }
  std::string DefaultSource() const { return defaultSource_; }

  bool Find(const std::string& id, EndpointRecord* record) const {
    for (const auto& e : endpoints_) {
      if (e.id == id) {
        *record = e;
        return true;
      }
    }
    return false;
  }

  void AddListener(EndpointListener* listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.push_back(listener);
  }
  bool RemoveListener(EndpointListener* listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
  }

  // Why the server could not be used: not there, or not answering.
  Result Unreachable() const {
    return unanswered_ ? Result::Error(code::kServiceNotRunning, "the sound server does not answer")
                       : NotRunning();
  }

  // Under the lock: waits until done() holds, or until the deadline; false
  // then, and the server counts as not answering from then on.
  template <class Done>
  bool WaitUntil(Done done, const Deadline& deadline) {
    if (done()) return true;
    if (unanswered_) return false;
    // Wakes the wait below at the deadline, whatever the server does.
    pa_time_event* alarm = pa_context_rttime_new(context_, deadline.at(), &PulseCore::OnAlarm, this);
    bool finished = false;
    while (!(finished = done()) && !deadline.Passed()) pa_threaded_mainloop_wait(loop_);
    if (alarm) pa_threaded_mainloop_get_api(loop_)->time_free(alarm);
    if (!finished) NoteUnanswered();
    return finished;
  }

 private:
  // Under the lock. The first sign of life clears the mark: the probe's
  // answer, or any change of the connection's state.
  void NoteUnanswered() {
    unanswered_ = true;
    if (probe_ || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    probe_ = pa_context_get_server_info(context_, &PulseCore::OnProbeAnswer, this);
  }

  bool NewContext() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tavix");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseCore::OnContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseCore::OnSubscription, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      DropContext();
      return false;
    }
    return true;
  }

  void DropContext() {
    unanswered_ = false;
    subscribed_ = false;
    if (probe_) {
      pa_operation_cancel(probe_);
      pa_operation_unref(probe_);
      probe_ = nullptr;
    }
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  static void OnContextState(pa_context*, void* self) {
    auto* core = static_cast<PulseCore*>(self);
    core->unanswered_ = false;
    pa_threaded_mainloop_signal(core->loop_, 0);
  }
  static void OnProbeAnswer(pa_context*, const pa_server_info* info, void* self) {
    auto* core = static_cast<PulseCore*>(self);
    pa_operation_unref(core->probe_);
    core->probe_ = nullptr;
    if (info) {
      core->unanswered_ = false;
    } else {
      core->NoteUnanswered();  // the library's own time-out, not an answer: ask again
    }
    pa_threaded_mainloop_signal(core->loop_, 0);
  }
  static void OnAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCore*>(self)->loop_, 0);
  }
  static void OnSuccess(pa_context*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCore*>(self)->loop_, 0);
  }

  // One reading of the server: defaults, then sinks, then sources. Each
  // reading has its own record, so readings that overlap do not mix.
  struct Snapshot {
    Snapshot(PulseCore* owner, bool announce) : core(owner), forListeners(announce) {}
    PulseCore* core;
    bool forListeners;
    bool done = false;
    bool abandoned = false;
    std::vector<EndpointRecord> endpoints;
    std::string sink;
    std::string source;
  };

  pa_operation* Fetch(Snapshot* snapshot) {
    return pa_context_get_server_info(context_, &PulseCore::OnServer, snapshot);
  }

  static void OnServer(pa_context* context, const pa_server_info* info, void* data) {
    auto* snapshot = static_cast<Snapshot*>(data);
    if (info) {
      snapshot->sink = info->default_sink_name ? info->default_sink_name : "";
      snapshot->source = info->default_source_name ? info->default_source_name : "";
    }
    pa_operation* next = pa_context_get_sink_info_list(context, &PulseCore::OnSink, snapshot);
    if (next) {
      pa_operation_unref(next);
    } else {
      Finish(snapshot);
    }
  }

  static void OnSink(pa_context* context, const pa_sink_info* info, int eol, void* data) {
    auto* snapshot = static_cast<Snapshot*>(data);
    if (!eol && info) {
      EndpointRecord record;
      record.id = info->name ? info->name : "";
      record.name = info->description ? info->description : record.id;
      record.flow = Flow::kRender;
      record.sourceForCapture = info->monitor_source_name ? info->monitor_source_name : "";
      record.spec = info->sample_spec;
      record.index = info->index;
      snapshot->endpoints.push_back(record);
      return;
    }
    pa_operation* next =
        eol > 0 ? pa_context_get_source_info_list(context, &PulseCore::OnSource, snapshot)
                : nullptr;
    if (next) {
      pa_operation_unref(next);
    } else {
      Finish(snapshot);
    }
  }

  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* snapshot = static_cast<Snapshot*>(data);
    if (!eol && info) {
      if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // a loopback, not a microphone
      EndpointRecord record;
      record.id = info->name ? info->name : "";
      record.name = info->description ? info->description : record.id;
      record.flow = Flow::kCapture;
      record.sourceForCapture = record.id;
      record.spec = info->sample_spec;
      record.index = info->index;
      snapshot->endpoints.push_back(record);
      return;
    }
    Finish(snapshot);
  }

  static void Finish(Snapshot* snapshot) {
    PulseCore* core = snapshot->core;
    if (snapshot->forListeners) {
      core->Publish(*snapshot);
      delete snapshot;
    } else if (snapshot->abandoned) {
      delete snapshot;
    } else {
      snapshot->done = true;
    }
    pa_threaded_mainloop_signal(core->loop_, 0);
  }

  // Server events: read everything again and tell the listeners what
  // changed since the last announcement, on the main loop's thread.
  static void OnSubscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    auto* self = static_cast<PulseCore*>(data);
    auto* snapshot = new Snapshot(self, true);
    pa_operation* operation = self->Fetch(snapshot);
    if (operation) {
      pa_operation_unref(operation);
    } else {
      delete snapshot;
    }
  }

  void Publish(const Snapshot& snapshot) {
    std::vector<std::string> removed;
    for (const auto& old : announcedEndpoints_) {
      const bool still = std::any_of(snapshot.endpoints.begin(), snapshot.endpoints.end(),
                                     [&](const EndpointRecord& e) { return e.id == old.id; });
      if (!still) removed.push_back(old.id);
    }
    const bool sinkChanged = snapshot.sink != announcedSink_;
    const bool sourceChanged = snapshot.source != announcedSource_;
    announcedEndpoints_ = snapshot.endpoints;
    announcedSink_ = snapshot.sink;
    announcedSource_ = snapshot.source;
    endpoints_ = snapshot.endpoints;
    defaultSink_ = snapshot.sink;
    defaultSource_ = snapshot.source;
    std::lock_guard<std::mutex> lock(listenerMutex_);
    for (auto* listener : listeners_) {
      for (const auto& id : removed) listener->OnDeviceRemoved(id);
      for (Role role : {Role::kConsole, Role::kMultimedia, Role::kCommunications}) {
        if (sinkChanged) listener->OnDefaultDeviceChanged(Flow::kRender, role, announcedSink_);
        if (sourceChanged) listener->OnDefaultDeviceChanged(Flow::kCapture, role, announcedSource_);
      }
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Subscribed to server events, with the listeners' first reading taken.
  bool subscribed_ = false;
  // A wait gave up, and the server has not answered since.
  bool unanswered_ = false;
  pa_operation* probe_ = nullptr;
  // What queries see, and what the listeners were last told.
  std::vector<EndpointRecord> endpoints_;
  std::string defaultSink_;
  std::string defaultSource_;
  std::vector<EndpointRecord> announcedEndpoints_;
  std::string announcedSink_;
  std::string announcedSource_;
  // Held while listeners are called, so that removing one waits for a call
  // in progress. Never taken with the main loop lock held by the remover.
  std::mutex listenerMutex_;
  std::vector<EndpointListener*> listeners_;
};

namespace {

class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseStream : public SoundStream {
 public:
  PulseStream(std::shared_ptr<PulseCore> core, EndpointRecord endpoint)
      : core_(std::move(core)), endpoint_(std::move(endpoint)) {}

  ~PulseStream() override {
    Locked lock(core_->loop());
    Disconnect();
  }

  Result GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) override {
    *defaultPeriod = kDefaultPeriod;
    *minimumPeriod = kMinimumPeriod;
    return Result::Ok();
  }

  Result GetMixFormat(WaveFormat* format) override {
    *format = FromSampleSpec(endpoint_.spec);
    return Result::Ok();
  }

  Result IsFormatSupported(const WaveFormat& wanted, WaveFormat* closest) override {
    pa_sample_format_t sample;
    if (ToSampleFormat(wanted, &sample)) return Result::Ok();
    if (wanted.IsFloat()) {
      // The server knows 32-bit float only.
      *closest = WaveFormat::Make(WaveFormat::kTagFloat, 32, wanted.channels,
                                  static_cast<int>(wanted.sampleRate));
      return Result{code::kFalse, "closest match"};
    }
    return Result::Error(code::kUnsupportedFormat, "sample format not supported");
  }

  Result SetClientProperties(bool) override { return Result::Ok(); }

  Result Initialize(const WaveFormat& format, StreamFlags flags, int64_t duration) override {
    const Deadline deadline;
    Locked lock(core_->loop());
    if (stream_) return Result::Error(code::kAlreadyInitialized, "already initialised");
    if (!core_->EnsureConnected(deadline)) return core_->Unreachable();
    pa_sample_spec spec;
    if (!ToSampleFormat(format, &spec.format)) {
      return Result::Error(code::kUnsupportedFormat, "sample format not supported");
    }
    spec.channels = static_cast<uint8_t>(format.channels);
    spec.rate = format.sampleRate;
    if (!pa_sample_spec_valid(&spec)) return Result::Error(code::kUnsupportedFormat, "bad format");
    format_ = format;
    render_ = endpoint_.flow == Flow::kRender && !flags.loopback;
    if (flags.loopback && endpoint_.flow != Flow::kRender) {
      return Result::Error(code::kInvalidArgument, "loopback of a capture endpoint");
    }
    stream_ = pa_stream_new(core_->context(), render_ ? "tavix playback" : "tavix capture", &spec,
                            nullptr);
    if (!stream_)
      return Result::Error(code::kFail, pa_strerror(pa_context_errno(core_->context())));
    pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);

    const int64_t bufferDuration = render_ ? std::max(duration, kMinimumRenderBuffer) : duration;
    const size_t bytes =
        static_cast<size_t>(bufferDuration * format.sampleRate / 10000000) * format.blockAlign;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = render_ ? static_cast<uint32_t>(bytes) : static_cast<uint32_t>(-1);
    attr.fragsize = render_ ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(bytes);
    const auto streamFlags = static_cast<pa_stream_flags_t>(
        PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    const int connected =
        render_ ? pa_stream_connect_playback(stream_, endpoint_.id.c_str(), &attr, streamFlags,
                                             nullptr, nullptr)
                : pa_stream_connect_record(stream_, endpoint_.sourceForCapture.c_str(), &attr,
                                           streamFlags);
    if (connected < 0) {
      Result failure = Result::Error(code::kFail, pa_strerror(pa_context_errno(core_->context())));
      Disconnect();
      return failure;
    }
    const bool settled = core_->WaitUntil(
        [this] {
          const pa_stream_state_t state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        deadline);
    if (!settled) {
      Disconnect();
      return core_->Unreachable();
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      Disconnect();
      return Result::Error(code::kDeviceInvalidated, "stream could not be opened");
    }
    // What the server granted: a source of fixed latency hands out its sound
    // in pieces of its own size, whatever fragment was asked for.
    const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_);
    const uint32_t grantedBytes = actual ? (render_ ? actual->tlength : actual->fragsize)
                                         : static_cast<uint32_t>(bytes);
    bufferFrames_ = grantedBytes / format.blockAlign;
    renderBuffer_.assign(render_ ? static_cast<size_t>(bufferFrames_) * format.blockAlign : 0, 0);
    return Result::Ok();
  }

  Result GetBufferSize(uint32_t* frames) override {
    if (!stream_) return Result::Error(code::kNotInitialized, "not initialised");
    *frames = bufferFrames_;
    return Result::Ok();
  }

  Result GetCurrentPadding(uint32_t* frames) override {
    Locked lock(core_->loop());
    if (Result broken = Usable(); broken.Failed()) return broken;
    if (render_) {
      const size_t writable = pa_stream_writable_size(stream_);
      const uint32_t free = static_cast<uint32_t>(writable / format_.blockAlign);
      *frames = free >= bufferFrames_ ? 0 : bufferFrames_ - free;
    } else {
      // The packet held here was read from the stream already.
      const size_t held = peeked_ ? peekedBytes_ : 0;
      *frames = static_cast<uint32_t>((pa_stream_readable_size(stream_) + held) / format_.blockAlign);
    }
    return Result::Ok();
  }

  Result Start() override {
    Result started = Cork(false);
    if (started.Succeeded()) startedUs_ = SteadyClock::Instance().NowMicroseconds();
    return started;
  }
  Result Stop() override { return stream_ ? Cork(true) : Result::Ok(); }

  Result GetNextPacketSize(uint32_t* frames) override {
    Locked lock(core_->loop());
    if (Result broken = Usable(); broken.Failed()) return broken;
    if (Result peeked = Peek(); peeked.Failed()) return peeked;
    *frames = static_cast<uint32_t>(peekedBytes_ / format_.blockAlign);
    return Result::Ok();
  }

  Result AcquirePacket(const uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    Locked lock(core_->loop());
    if (Result broken = Usable(); broken.Failed()) return broken;
    if (Result peeked = Peek(); peeked.Failed()) return peeked;
    *data = static_cast<const uint8_t*>(peekedData_);
    *frames = static_cast<uint32_t>(peekedBytes_ / format_.blockAlign);
    // A hole in the stream: the server has no data for that stretch.
    *flags = peekedData_ ? 0 : kPacketSilent;
    return Result::Ok();
  }

  Result GetPacketCaptureTime(int64_t* microseconds) override {
    Locked lock(core_->loop());
    if (!stream_ || !peeked_) return Result::Error(code::kNotFound, "no packet");
    *microseconds = peekedCapturedUs_;
    return Result::Ok();
  }

  Result ReleasePacket(uint32_t) override {
    Locked lock(core_->loop());
    if (!stream_ || !peeked_) return Result::Ok();
    peeked_ = false;
    peekedData_ = nullptr;
    peekedBytes_ = 0;
    return Result::Ok();
  }

  Result AcquireRenderBuffer(uint32_t frames, uint8_t** data) override {
    if (!render_ || !stream_) return Result::Error(code::kNotInitialized, "no render stream");
    if (frames > bufferFrames_) return Result::Error(code::kBufferTooLarge, "too many frames");
    *data = renderBuffer_.data();
    return Result::Ok();
  }

  Result ReleaseRenderBuffer(uint32_t frames, bool silent) override {
    Locked lock(core_->loop());
    if (Result broken = Usable(); broken.Failed()) return broken;
    if (frames > bufferFrames_) return Result::Error(code::kInvalidArgument, "more than acquired");
    const size_t bytes = static_cast<size_t>(frames) * format_.blockAlign;
    if (silent) std::memset(renderBuffer_.data(), 0, bytes);
    if (bytes &&
        pa_stream_write(stream_, renderBuffer_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return Result::Error(code::kFail, pa_strerror(pa_context_errno(core_->context())));
    }
    return Result::Ok();
  }

  Result RegisterSessionListener(SessionListener* listener) override {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.push_back(listener);
    return Result::Ok();
  }

  Result UnregisterSessionListener(SessionListener* listener) override {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return Result::Error(code::kNotFound, "not registered");
    listeners_.erase(it);
    return Result::Ok();
  }

 private:
  // Under the lock.
  Result Usable() {
    if (!stream_) return Result::Error(code::kNotInitialized, "not initialised");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return Result::Error(code::kDeviceInvalidated, "stream ended");
    }
    return Result::Ok();
  }

  Result Peek() {
    if (peeked_) return Result::Ok();
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      return Result::Error(code::kFail, pa_strerror(pa_context_errno(core_->context())));
    }
    if (bytes == 0) return Result::Ok();
    // Nothing was captured before the stream ran, whatever its first timing
    // says.
    peekedCapturedUs_ = std::max(
        SteadyClock::Instance().NowMicroseconds() - static_cast<int64_t>(Age()), startedUs_);
    // The fragment is copied and handed back at once: one the library still
    // lends out when the connection breaks makes its main loop wait, with
    // the lock held, for a release that needs that lock.
    if (data) {
      const auto* first = static_cast<const uint8_t*>(data);
      packet_.assign(first, first + bytes);
    }
    pa_stream_drop(stream_);
    peeked_ = true;
    peekedData_ = data ? packet_.data() : nullptr;
    peekedBytes_ = bytes;
    return Result::Ok();
  }

  // Under the lock: how long ago the next frame to read was captured. The
  // server hands each fragment over as it captures it, so what waits here
  // ahead of the read position (the peeked fragment included) is that old. The
  // server's own latency of a monitor stream is not used: it counts the
  // sink's queue, the time until a sample is played, which after a restart
  // of the server is far from when it was captured.
  pa_usec_t Age() const {
    const size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<size_t>(-1)) return 0;
    return pa_bytes_to_usec(readable, pa_stream_get_sample_spec(stream_));
  }

  Result Cork(bool cork) {
    const Deadline deadline;
    Locked lock(core_->loop());
    if (Result broken = Usable(); broken.Failed()) return broken;
    if (!core_->Wait(pa_stream_cork(stream_, cork ? 1 : 0, &PulseStream::OnDone, this), deadline)) {
      return core_->Unreachable();
    }
    return Result::Ok();
  }

  void Disconnect() {
    if (!stream_) return;
    closing_ = true;
    peeked_ = false;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void OnDone(pa_stream*, int, void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(data)->core_->loop(), 0);
  }

  static void OnState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->closing_ &&
        self->wasReady_) {
      // The endpoint went away under the stream.
      std::lock_guard<std::mutex> lock(self->listenerMutex_);
      for (auto* listener : self->listeners_) {
        listener->OnSessionDisconnected(DisconnectReason::kDeviceRemoval);
      }
    }
    if (state == PA_STREAM_READY) self->wasReady_ = true;
    pa_threaded_mainloop_signal(self->core_->loop(), 0);
  }

  std::shared_ptr<PulseCore> core_;
  EndpointRecord endpoint_;
  WaveFormat format_;
  bool render_ = false;
  pa_stream* stream_ = nullptr;
  bool closing_ = false;
  bool wasReady_ = false;
  uint32_t bufferFrames_ = 0;
  std::vector<uint8_t> renderBuffer_;
  // The next packet, read and copied from the stream.
  bool peeked_ = false;
  std::vector<uint8_t> packet_;
  const void* peekedData_ = nullptr;
  size_t peekedBytes_ = 0;
  int64_t peekedCapturedUs_ = 0;
  int64_t startedUs_ = 0;
  std::mutex listenerMutex_;
  std::vector<SessionListener*> listeners_;
};

class PulseSoundSystem : public SoundSystem {
 public:
  PulseSoundSystem() : core_(std::make_shared<PulseCore>()) {}

  Result ActiveEndpoints(Flow flow, std::vector<EndpointInfo>* endpoints) override {
    if (!core_->loop()) return NotRunning();
    const Deadline deadline;
    Locked lock(core_->loop());
    if (!core_->EnsureConnected(deadline) || !core_->RefreshEndpoints(deadline)) {
      return core_->Unreachable();
    }
    endpoints->clear();
    for (const auto& e : core_->Endpoints()) {
      if (e.flow == flow) endpoints->push_back({e.id, e.name});
    }
    return Result::Ok();
  }

  Result DefaultEndpoint(Flow flow, Role, EndpointInfo* endpoint) override {
    if (!core_->loop()) return NotRunning();
    const Deadline deadline;
    Locked lock(core_->loop());
    if (!core_->EnsureConnected(deadline) || !core_->RefreshEndpoints(deadline)) {
      return core_->Unreachable();
    }
    const std::string id = flow == Flow::kRender ? core_->DefaultSink() : core_->DefaultSource();
    EndpointRecord record;
    // A default source that monitors a sink is no microphone.
    if (id.empty() || !core_->Find(id, &record) || record.flow != flow) {
      return Result::Error(code::kNotFound, "no default endpoint");
    }
    *endpoint = {record.id, record.name};
    return Result::Ok();
  }

  Result Activate(const std::string& id, std::unique_ptr<SoundStream>* stream) override {
    if (!core_->loop()) return NotRunning();
    const Deadline deadline;
    EndpointRecord record;
    {
      Locked lock(core_->loop());
      if (!core_->EnsureConnected(deadline) || !core_->RefreshEndpoints(deadline)) {
        return core_->Unreachable();
      }
      if (!core_->Find(id, &record)) return Result::Error(code::kNotFound, "no such endpoint");
    }
    *stream = std::make_unique<PulseStream>(core_, record);
    return Result::Ok();
  }

  Result RegisterEndpointListener(EndpointListener* listener) override {
    if (!core_->loop()) return NotRunning();
    {
      const Deadline deadline;
      Locked lock(core_->loop());
      if (!core_->EnsureConnected(deadline)) return core_->Unreachable();
    }
    core_->AddListener(listener);
    return Result::Ok();
  }

  Result UnregisterEndpointListener(EndpointListener* listener) override {
    return core_->RemoveListener(listener) ? Result::Ok()
                                           : Result::Error(code::kNotFound, "not registered");
  }

  Result SetInputVolume(const std::string& id, int percent) override {
    if (!core_->loop()) return NotRunning();
    const Deadline deadline;
    Locked lock(core_->loop());
    if (!core_->EnsureConnected(deadline) || !core_->RefreshEndpoints(deadline)) {
      return core_->Unreachable();
    }
    EndpointRecord record;
    if (!core_->Find(id, &record) || record.flow != Flow::kCapture) {
      return Result::Error(code::kNotFound, "no such microphone");
    }
    pa_cvolume volume;
    const auto level =
        static_cast<pa_volume_t>(static_cast<uint64_t>(PA_VOLUME_NORM) *
                                 static_cast<uint64_t>(std::clamp(percent, 0, 100)) / 100);
    pa_cvolume_set(&volume, record.spec.channels, level);
    if (!core_->Wait(pa_context_set_source_volume_by_name(core_->context(), id.c_str(), &volume,
                                                          &PulseSoundSystem::OnDone, core_.get()),
                     deadline)) {
      return core_->Unreachable();
    }
    return Result::Ok();
  }

  const Clock& GetClock() const override { return SteadyClock::Instance(); }

 private:
  static void OnDone(pa_context*, int, void* core) {
    pa_threaded_mainloop_signal(static_cast<PulseCore*>(core)->loop(), 0);
  }

  std::shared_ptr<PulseCore> core_;
};

}  // namespace

std::shared_ptr<SoundSystem> CreatePulseSoundSystem() {
  return std::make_shared<PulseSoundSystem>();
}

}  // namespace platform::audio
