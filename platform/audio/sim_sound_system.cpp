/*
 * Simulates an audio device layer in memory, for driving code that records and plays sound. One
 * shared State holds the endpoints, the default-device map, listener lists, live streams and
 * injected failures, all guarded by one mutex. Each SimStream adds itself to that list when built
 * and removes itself when destroyed, so system-side calls such as Play, FeedMicrophone,
 * RemoveEndpoint and ChangeFormat can reach it. Render streams count written frames against a
 * clock-driven play position, while capture and loopback streams queue packets. Removal and format
 * changes invalidate matching streams, then call listeners under dispatchMutex after the data lock
 * is released.
 */
#include "platform/audio/sim_sound_system.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::audio {

namespace {

// Returned by stream calls after the stream's endpoint was removed or changed format, or once Find
// no longer locates its id.
Result Invalidated() { return Result::Error(code::kDeviceInvalidated, "endpoint gone"); }

}  // namespace

class SimStream;

// Shared through shared_ptr by the system and every stream it activates, so a stream keeps the
// state alive even if the system object goes first.
struct SimSoundSystem::State {
  struct Endpoint {
    SimEndpoint config;
    uint64_t renderedFrames = 0;
    int volume = 100;
  };

  // Guards every other field; mutable so the const query methods can lock it too.
  mutable std::mutex mutex;
  // Held while listeners are called, so that unregistering waits for a call
  // in progress; recursive because a listener may unregister itself.
  std::recursive_mutex dispatchMutex;
  std::vector<Endpoint> endpoints;
  std::map<std::pair<Flow, Role>, std::string> defaults;
  std::vector<EndpointListener*> listeners;
  std::vector<SimStream*> streams;
  // Maps an operation to (error code, remaining count); TakeFailure consumes it one call at a
  // time.
  std::map<SimOperation, std::pair<int32_t, int>> failures;
  std::chrono::milliseconds startDelay{0};
  std::unique_ptr<VirtualClock> virtualClock;
  // Streams copy this reference when they are built, so calling UseVirtualClock later does not
  // affect streams that already exist.
  const Clock* clock = &SteadyClock::Instance();

  // Linear search that returns the first endpoint with a matching id; the pointer is valid only
  // until endpoints is resized, so use it under the lock.
  Endpoint* Find(const std::string& id) {
    for (auto& e : endpoints) {
      if (e.config.id == id) return &e;
    }
    return nullptr;
  }

  // Under the lock.
  bool TakeFailure(SimOperation op, Result* result) {
    auto it = failures.find(op);
    // An entry with a count of zero or less never fires and is left in the map.
    if (it == failures.end() || it->second.second <= 0) return false;
    *result = Result::Error(it->second.first, "injected failure");
    // For example, FailNext(op, c, 2) makes the next two calls fail with c, and then the entry is
    // erased.
    if (--it->second.second == 0) failures.erase(it);
    return true;
  }
};

class SimStream : public SoundStream {
 public:
  // Registers in state_->streams under the lock, so the system-side loops can find this stream as
  // soon as it exists.
  SimStream(std::shared_ptr<SimSoundSystem::State> state, const SimEndpoint& endpoint)
      : state_(std::move(state)), id_(endpoint.id), flow_(endpoint.flow), clock_(*state_->clock) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->streams.push_back(this);
  }

  // Unregisters before the object is freed, so a later Play or RemoveEndpoint never walks over a
  // dangling pointer.
  ~SimStream() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& streams = state_->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  }

  Result GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kGetDevicePeriod, &failure)) return failure;
    auto* endpoint = Live();
    if (!endpoint) return Invalidated();
    *defaultPeriod = endpoint->config.defaultPeriod;
    *minimumPeriod = endpoint->config.minimumPeriod;
    return Result::Ok();
  }

  Result GetMixFormat(WaveFormat* format) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kGetMixFormat, &failure)) return failure;
    auto* endpoint = Live();
    if (!endpoint) return Invalidated();
    *format = endpoint->config.mixFormat;
    return Result::Ok();
  }

  Result IsFormatSupported(const WaveFormat& wanted, WaveFormat* closest) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto* endpoint = Live();
    if (!endpoint) return Invalidated();
    // Unlike most calls, this does not consume an injected failure.
    return Check(endpoint->config.mixFormat, wanted, closest);
  }

  Result SetClientProperties(bool /*raw*/) override { return Result::Ok(); }

  Result Initialize(const WaveFormat& format, StreamFlags flags, int64_t duration) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kInitialize, &failure)) return failure;
    auto* endpoint = Live();
    if (!endpoint) return Invalidated();
    if (initialized_) return Result::Error(code::kAlreadyInitialized, "already initialised");
    if (flags.loopback && flow_ != Flow::kRender) {
      return Result::Error(code::kInvalidArgument, "loopback of a capture endpoint");
    }
    WaveFormat closest;
    // Check returns kFalse when the channel count or rate differs, so only the endpoint's exact
    // channels and rate are accepted. A different sample type is allowed and converted later in
    // Enqueue.
    if (Check(endpoint->config.mixFormat, format, &closest).code != code::kOk) {
      return Result::Error(code::kUnsupportedFormat, "format not supported");
    }
    format_ = format;
    loopback_ = flags.loopback;
    // Durations are in 100 ns units, 10,000,000 per second. For example, duration 0, defaultPeriod
    // 100000 and 48000 Hz give 100000 * 48000 / 1e7 = 480 frames. The result is at least 1 frame.
    bufferFrames_ = static_cast<uint32_t>(std::max<int64_t>(
        1, std::max(duration, endpoint->config.defaultPeriod) * format.sampleRate / 10000000));
    // One zeroed block sized for the whole buffer; AcquireRenderBuffer always returns its start.
    renderBuffer_.assign(static_cast<size_t>(bufferFrames_) * format.blockAlign, 0);
    initialized_ = true;
    return Result::Ok();
  }

  Result GetBufferSize(uint32_t* frames) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!initialized_) return Result::Error(code::kNotInitialized, "not initialised");
    *frames = bufferFrames_;
    return Result::Ok();
  }

  Result GetCurrentPadding(uint32_t* frames) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!initialized_) return Result::Error(code::kNotInitialized, "not initialised");
    if (invalidated_) return Invalidated();
    // For render this is the count of unplayed frames. For capture or loopback it is the size of
    // the front packet only, not of the whole queue.
    if (IsRender()) {
      AdvancePlayback();
      *frames = static_cast<uint32_t>(written_ - played_);
    } else {
      *frames = packets_.empty() ? 0 : FramesOf(packets_.front().bytes.size());
    }
    return Result::Ok();
  }

  Result Start() override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      Result failure;
      // The injected failure is taken before the state checks, so it fires even on an
      // uninitialised stream.
      if (state_->TakeFailure(SimOperation::kStart, &failure)) return failure;
      if (!initialized_) return Result::Error(code::kNotInitialized, "not initialised");
      if (invalidated_) return Invalidated();
      delay = state_->startDelay;
    }
    // Sleeps without the lock, so other threads' calls are not blocked by the simulated start
    // latency.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> lock(state_->mutex);
    running_ = true;
    // Resets the playback reference, so time before Start is not counted as played.
    lastPlayUs_ = clock_.NowMicroseconds();
    return Result::Ok();
  }

  Result Stop() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    running_ = false;
    return Result::Ok();
  }

  Result GetNextPacketSize(uint32_t* frames) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kGetNextPacketSize, &failure)) return failure;
    if (invalidated_) return Invalidated();
    *frames = packets_.empty() ? 0 : FramesOf(packets_.front().bytes.size());
    return Result::Ok();
  }

  Result AcquirePacket(const uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kAcquirePacket, &failure)) return failure;
    if (invalidated_) return Invalidated();
    if (packets_.empty()) {
      *frames = 0;
      // kFalse with zero frames signals an empty queue; data and flags are left untouched.
      return Result{code::kFalse, "no packet"};
    }
    // The deque keeps the front element in place while others are added.
    *data = packets_.front().bytes.data();
    *frames = FramesOf(packets_.front().bytes.size());
    *flags = packets_.front().flags;
    return Result::Ok();
  }

  Result GetPacketCaptureTime(int64_t* microseconds) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (packets_.empty()) return Result::Error(code::kNotFound, "no packet");
    *microseconds = packets_.front().capturedUs;
    return Result::Ok();
  }

  Result ReleasePacket(uint32_t /*frames*/) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Drops the whole front packet whatever frame count is passed.
    if (!packets_.empty()) packets_.pop_front();
    return Result::Ok();
  }

  Result AcquireRenderBuffer(uint32_t frames, uint8_t** data) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!initialized_ || !IsRender()) return Result::Error(code::kNotInitialized, "no render");
    if (invalidated_) return Invalidated();
    AdvancePlayback();
    // Free space is the buffer size minus padding. For example, buffer 480, written 500 and played
    // 200 give 300 queued and 180 free, so a request for 200 fails.
    if (frames > bufferFrames_ - (written_ - played_)) {
      return Result::Error(code::kBufferTooLarge, "more than the free frames");
    }
    *data = renderBuffer_.data();
    return Result::Ok();
  }

  Result ReleaseRenderBuffer(uint32_t frames, bool silent) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (invalidated_) return Invalidated();
    if (frames > bufferFrames_) return Result::Error(code::kInvalidArgument, "more than acquired");
    // The frames now count as queued in padding until AdvancePlayback plays them.
    written_ += frames;
    if (auto* endpoint = state_->Find(id_)) endpoint->renderedFrames += frames;
    const size_t bytes = static_cast<size_t>(frames) * format_.blockAlign;
    // Zeroes the released bytes before loopback streams copy them, so listeners hear silence.
    if (silent) std::fill(renderBuffer_.begin(), renderBuffer_.begin() + bytes, 0);
    // Runs under the state lock; Enqueue relies on that and does not lock.
    DeliverToLoopbacks(format_, renderBuffer_.data(), frames);
    return Result::Ok();
  }

  Result RegisterSessionListener(SessionListener* listener) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kRegisterSessionListener, &failure)) return failure;
    sessionListeners_.push_back(listener);
    return Result::Ok();
  }

  Result UnregisterSessionListener(SessionListener* listener) override {
    // Takes dispatchMutex before the data mutex, in the same order as the dispatching methods, and
    // waits for any callback already in progress.
    std::lock_guard<std::recursive_mutex> dispatch(state_->dispatchMutex);
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = std::find(sessionListeners_.begin(), sessionListeners_.end(), listener);
    if (it == sessionListeners_.end()) return Result::Error(code::kNotFound, "not registered");
    sessionListeners_.erase(it);
    return Result::Ok();
  }

  // Under the state lock.
  const std::string& id() const { return id_; }
  bool running() const { return running_; }
  bool loopback() const { return loopback_; }
  bool IsRender() const { return flow_ == Flow::kRender && !loopback_; }

  void Enqueue(const WaveFormat& from, const uint8_t* data, uint32_t frames, uint32_t flags) {
    // Data arriving while stopped, invalidated or with zero frames is dropped, not buffered.
    if (!running_ || invalidated_ || frames == 0) return;
    Packet packet;
    packet.flags = flags;
    // What some program plays or a microphone hears is captured as it comes.
    packet.capturedUs = clock_.NowMicroseconds();
    if (from == format_) {
      packet.bytes.assign(data, data + static_cast<size_t>(frames) * from.blockAlign);
    } else if (!ConvertSamples(from, data, frames, format_, &packet.bytes)) {
      return;
    }
    packets_.push_back(std::move(packet));
  }

  void DeliverToLoopbacks(const WaveFormat& from, const uint8_t* data, uint32_t frames) {
    // The sending stream is never matched itself, because a render stream that sends here is not a
    // loopback stream.
    for (SimStream* stream : state_->streams) {
      if (stream->id_ == id_ && stream->loopback_) stream->Enqueue(from, data, frames, 0);
    }
  }

  // Returns a copy of the session listeners so the caller can notify them after releasing the data
  // lock.
  std::vector<SessionListener*> Invalidate() {
    invalidated_ = true;
    running_ = false;
    return sessionListeners_;
  }

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    int64_t capturedUs = 0;
  };

  // Null after invalidation or once the endpoint is gone from the list.
  SimSoundSystem::State::Endpoint* Live() {
    if (invalidated_) return nullptr;
    return state_->Find(id_);
  }

  uint32_t FramesOf(size_t bytes) const {
    // Before Initialize, format_ may have a zero blockAlign, which yields 0 frames instead of a
    // division by zero.
    return format_.blockAlign ? static_cast<uint32_t>(bytes / format_.blockAlign) : 0;
  }

  Result Check(const WaveFormat& mix, const WaveFormat& wanted, WaveFormat* closest) const {
    if (!wanted.HasConvertibleSamples()) {
      return Result::Error(code::kUnsupportedFormat, "sample format not supported");
    }
    if (wanted.channels == mix.channels && wanted.sampleRate == mix.sampleRate) {
      return Result::Ok();
    }
    *closest = wanted;
    closest->channels = mix.channels;
    closest->sampleRate = mix.sampleRate;
    closest->Complete();
    return Result{code::kFalse, "closest match"};
  }

  // The device plays the written frames in real (or virtual) time.
  void AdvancePlayback() {
    if (!running_) return;
    const int64_t now = clock_.NowMicroseconds();
    const double frames =
        static_cast<double>(now - lastPlayUs_) * format_.sampleRate / 1e6 + playRemainder_;
    const uint64_t whole = static_cast<uint64_t>(frames);
    playRemainder_ = frames - static_cast<double>(whole);
    lastPlayUs_ = now;
    played_ = std::min<uint64_t>(written_, played_ + whole);
  }

  std::shared_ptr<SimSoundSystem::State> state_;
  const std::string id_;
  const Flow flow_;
  const Clock& clock_;
  WaveFormat format_;
  bool initialized_ = false;
  bool loopback_ = false;
  bool running_ = false;
  bool invalidated_ = false;
  uint32_t bufferFrames_ = 0;
  std::vector<uint8_t> renderBuffer_;
  // Cumulative counts since Initialize; their difference is the padding.
  uint64_t written_ = 0;
  uint64_t played_ = 0;
  int64_t lastPlayUs_ = 0;
  double playRemainder_ = 0;
  std::deque<Packet> packets_;
  std::vector<SessionListener*> sessionListeners_;
};

SimSoundSystem::SimSoundSystem() : state_(std::make_shared<State>()) {}
SimSoundSystem::~SimSoundSystem() = default;

// Speaker and microphone are each made the default for all three roles of their flow.
std::shared_ptr<SimSoundSystem> SimSoundSystem::WithStandardEndpoints() {
  auto system = std::make_shared<SimSoundSystem>();
  SimEndpoint speaker;
  speaker.id = "sim-speaker";
  speaker.name = "Speakers";
  system->AddEndpoint(speaker);
  SimEndpoint microphone;
  microphone.id = "sim-microphone";
  microphone.name = "Microphone";
  microphone.flow = Flow::kCapture;
  microphone.mixFormat = WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000);
  system->AddEndpoint(microphone);
  system->SetDefaultForAllRoles(Flow::kRender, speaker.id);
  system->SetDefaultForAllRoles(Flow::kCapture, microphone.id);
  return system;
}

VirtualClock& SimSoundSystem::UseVirtualClock() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Creates the virtual clock once; later calls return the same clock.
  if (!state_->virtualClock) state_->virtualClock = std::make_unique<VirtualClock>();
  state_->clock = state_->virtualClock.get();
  return *state_->virtualClock;
}

void SimSoundSystem::AddEndpoint(const SimEndpoint& endpoint) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State::Endpoint added;
  added.config = endpoint;
  // The format is completed before storing, as ChangeFormat does.
  added.config.mixFormat.Complete();
  state_->endpoints.push_back(added);
}

// Erases the endpoint, invalidates its streams and snapshots the endpoint listeners under the data
// lock. It then notifies sessions first and endpoint listeners second with only dispatchMutex
// held, so callbacks can call back into the system.
void SimSoundSystem::RemoveEndpoint(const std::string& id) {
  std::lock_guard<std::recursive_mutex> dispatch(state_->dispatchMutex);
  std::vector<SessionListener*> sessions;
  std::vector<EndpointListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& endpoints = state_->endpoints;
    endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(),
                                   [&](const State::Endpoint& e) { return e.config.id == id; }),
                    endpoints.end());
    for (SimStream* stream : state_->streams) {
      if (stream->id() != id) continue;
      auto more = stream->Invalidate();
      sessions.insert(sessions.end(), more.begin(), more.end());
    }
    listeners = state_->listeners;
  }
  for (auto* session : sessions) session->OnSessionDisconnected(DisconnectReason::kDeviceRemoval);
  for (auto* listener : listeners) listener->OnDeviceRemoved(id);
}

// The id is not checked; a default naming an unknown endpoint makes DefaultEndpoint return
// kNotFound.
void SimSoundSystem::SetDefault(Flow flow, Role role, const std::string& id) {
  std::lock_guard<std::recursive_mutex> dispatch(state_->dispatchMutex);
  std::vector<EndpointListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->defaults[{flow, role}] = id;
    listeners = state_->listeners;
  }
  for (auto* listener : listeners) listener->OnDefaultDeviceChanged(flow, role, id);
}

void SimSoundSystem::SetDefaultForAllRoles(Flow flow, const std::string& id) {
  for (Role role : {Role::kConsole, Role::kMultimedia, Role::kCommunications}) {
    SetDefault(flow, role, id);
  }
}

// Streams with this id are invalidated even if no endpoint matches; endpoint listeners get no
// callback.
void SimSoundSystem::ChangeFormat(const std::string& id, const WaveFormat& mixFormat) {
  std::lock_guard<std::recursive_mutex> dispatch(state_->dispatchMutex);
  std::vector<SessionListener*> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto* endpoint = state_->Find(id)) {
      endpoint->config.mixFormat = mixFormat;
      endpoint->config.mixFormat.Complete();
    }
    for (SimStream* stream : state_->streams) {
      if (stream->id() != id) continue;
      auto more = stream->Invalidate();
      sessions.insert(sessions.end(), more.begin(), more.end());
    }
  }
  for (auto* session : sessions) session->OnSessionDisconnected(DisconnectReason::kFormatChanged);
}

// Reaches only loopback streams on the endpoint and does not add to renderedFrames. Bytes past the
// last whole frame are ignored.
void SimSoundSystem::Play(const std::string& renderId, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* endpoint = state_->Find(renderId);
  if (!endpoint || endpoint->config.flow != Flow::kRender) return;
  const WaveFormat& format = endpoint->config.mixFormat;
  const auto frames = static_cast<uint32_t>(bytes.size() / format.blockAlign);
  for (SimStream* stream : state_->streams) {
    if (stream->id() == renderId && stream->loopback()) {
      stream->Enqueue(format, bytes.data(), frames, 0);
    }
  }
}

// Every stream on the capture endpoint receives a copy; silentFlag marks each packet with
// kPacketSilent.
void SimSoundSystem::FeedMicrophone(const std::string& captureId, const std::vector<uint8_t>& bytes,
                                    bool silentFlag) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* endpoint = state_->Find(captureId);
  if (!endpoint || endpoint->config.flow != Flow::kCapture) return;
  const WaveFormat& format = endpoint->config.mixFormat;
  const auto frames = static_cast<uint32_t>(bytes.size() / format.blockAlign);
  for (SimStream* stream : state_->streams) {
    if (stream->id() == captureId) {
      stream->Enqueue(format, bytes.data(), frames, silentFlag ? kPacketSilent : 0);
    }
  }
}

void SimSoundSystem::FailNext(SimOperation operation, int32_t failureCode, int times) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces any earlier setting for the same operation.
  state_->failures[operation] = {failureCode, times};
}

void SimSoundSystem::SetStartDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->startDelay = delay;
}

int SimSoundSystem::RunningStreams(const std::string& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  int count = 0;
  for (SimStream* stream : state_->streams) {
    if (stream->id() == id && stream->running()) ++count;
  }
  return count;
}

uint64_t SimSoundSystem::RenderedFrames(const std::string& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* endpoint = state_->Find(id);
  return endpoint ? endpoint->renderedFrames : 0;
}

int SimSoundSystem::InputVolume(const std::string& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* endpoint = state_->Find(id);
  return endpoint ? endpoint->volume : -1;
}

Result SimSoundSystem::ActiveEndpoints(Flow flow, std::vector<EndpointInfo>* endpoints) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Result failure;
  if (state_->TakeFailure(SimOperation::kEnumerate, &failure)) return failure;
  endpoints->clear();
  for (const auto& e : state_->endpoints) {
    if (e.config.flow == flow) endpoints->push_back({e.config.id, e.config.name});
  }
  return Result::Ok();
}

Result SimSoundSystem::DefaultEndpoint(Flow flow, Role role, EndpointInfo* endpoint) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Result failure;
  if (state_->TakeFailure(SimOperation::kDefaultEndpoint, &failure)) return failure;
  auto it = state_->defaults.find({flow, role});
  // A default that still names a removed endpoint is reported as kNotFound.
  const State::Endpoint* found = it == state_->defaults.end() ? nullptr : state_->Find(it->second);
  if (!found) return Result::Error(code::kNotFound, "no default endpoint");
  *endpoint = {found->config.id, found->config.name};
  return Result::Ok();
}

Result SimSoundSystem::Activate(const std::string& id, std::unique_ptr<SoundStream>* stream) {
  SimEndpoint config;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Result failure;
    if (state_->TakeFailure(SimOperation::kActivate, &failure)) return failure;
    auto* endpoint = state_->Find(id);
    if (!endpoint) return Result::Error(code::kNotFound, "no such endpoint");
    // Copies the config so the stream can be built after the lock is released. The SimStream
    // constructor locks the same non-recursive mutex itself.
    config = endpoint->config;
  }
  *stream = std::make_unique<SimStream>(state_, config);
  return Result::Ok();
}

Result SimSoundSystem::RegisterEndpointListener(EndpointListener* listener) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Result failure;
  if (state_->TakeFailure(SimOperation::kRegisterEndpointListener, &failure)) return failure;
  state_->listeners.push_back(listener);
  return Result::Ok();
}

Result SimSoundSystem::UnregisterEndpointListener(EndpointListener* listener) {
  std::lock_guard<std::recursive_mutex> dispatch(state_->dispatchMutex);
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& listeners = state_->listeners;
  auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it == listeners.end()) return Result::Error(code::kNotFound, "not registered");
  listeners.erase(it);
  return Result::Ok();
}

Result SimSoundSystem::SetInputVolume(const std::string& id, int percent) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* endpoint = state_->Find(id);
  if (!endpoint || endpoint->config.flow != Flow::kCapture) {
    return Result::Error(code::kNotFound, "no such microphone");
  }
  // Clamped to 0 to 100, so 150 is stored as 100 and -5 as 0.
  endpoint->volume = std::clamp(percent, 0, 100);
  return Result::Ok();
}

const Clock& SimSoundSystem::GetClock() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return *state_->clock;
}

}  // namespace platform::audio
