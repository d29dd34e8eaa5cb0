/*
 * Runs the sound system against the private daemon of PulseSystemTest. It checks which sinks and
 * sources become endpoints and defaults, the events that a default change and an unloaded sink
 * send to listeners, and a microphone stream's packets and volume. Further tests take the server
 * away. Killed while a packet is held, it must still let every call return. Stopped with SIGSTOP,
 * it must make each call fail with kServiceNotRunning within kServerAnswerLimit and work again
 * after SIGCONT, whether the connection was made before or during the stall. A last test points
 * PULSE_SERVER nowhere and expects failures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/audio/pulse_system_test.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::DisconnectReason;
using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Role;
using platform::audio::SoundStream;
using platform::audio::WaveFormat;
using testsupport::PulseDaemon;
using testsupport::WaitUntil;

class PulseSoundSystemTest : public testsupport::PulseSystemTest {};

TEST_F(PulseSoundSystemTest, SinksAreRenderEndpointsAndOnlyRealSourcesAreMicrophones) {
  std::vector<EndpointInfo> render;
  ASSERT_TRUE(system_->ActiveEndpoints(Flow::kRender, &render).Succeeded());
  // Only the daemon's two null sinks are render endpoints, and the speakers, loaded first, are
  // expected at index 0.
  ASSERT_EQ(render.size(), 2u);
  EXPECT_EQ(render[0].id, PulseDaemon::kSpeakers);
  EXPECT_EQ(render[0].name, PulseDaemon::kSpeakersName);
  EXPECT_EQ(render[1].id, PulseDaemon::kHeadphones);

  std::vector<EndpointInfo> capture;
  ASSERT_TRUE(system_->ActiveEndpoints(Flow::kCapture, &capture).Succeeded());
  ASSERT_EQ(capture.size(), 1u);  // the monitors are loopbacks, not microphones
  EXPECT_EQ(capture[0].id, PulseDaemon::kMicrophone);
  EXPECT_EQ(capture[0].name, PulseDaemon::kMicrophoneName);

  EndpointInfo info;
  // The expected defaults are the ones PulseDaemon::Start sets with pactl.
  ASSERT_TRUE(system_->DefaultEndpoint(Flow::kRender, Role::kMultimedia, &info).Succeeded());
  EXPECT_EQ(info.id, PulseDaemon::kSpeakers);
  ASSERT_TRUE(system_->DefaultEndpoint(Flow::kCapture, Role::kConsole, &info).Succeeded());
  EXPECT_EQ(info.id, PulseDaemon::kMicrophone);
}

// Callbacks may write while the test reads from its own thread, so the strings sit behind a mutex,
// the disconnect flag is atomic, and the test polls them with WaitUntil.
struct Listener : platform::audio::EndpointListener, platform::audio::SessionListener {
  void OnDefaultDeviceChanged(Flow flow, Role role, const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only render multimedia changes are kept; a change of any other flow or role leaves
    // newDefault as it was.
    if (flow == Flow::kRender && role == Role::kMultimedia) newDefault = id;
  }
  void OnDeviceRemoved(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex);
    removed = id;
  }
  void OnSessionDisconnected(DisconnectReason reason) override {
    // Only a disconnect for device removal sets the flag.
    if (reason == DisconnectReason::kDeviceRemoval) disconnected = true;
  }
  std::string Default() {
    std::lock_guard<std::mutex> lock(mutex);
    return newDefault;
  }
  std::string Removed() {
    std::lock_guard<std::mutex> lock(mutex);
    return removed;
  }
  std::mutex mutex;
  std::string newDefault;
  std::string removed;
  std::atomic<bool> disconnected{false};
};

TEST_F(PulseSoundSystemTest, ServerEventsGiveDefaultChangesAndRemovals) {
  Listener listener;
  ASSERT_TRUE(system_->RegisterEndpointListener(&listener).Succeeded());
  ASSERT_TRUE(daemon_->Pactl({"set-default-sink", PulseDaemon::kHeadphones}));
  EXPECT_TRUE(WaitUntil([&] { return listener.Default() == PulseDaemon::kHeadphones; }, 10s));

  std::unique_ptr<SoundStream> stream;
  ASSERT_TRUE(system_->Activate(PulseDaemon::kHeadphones, &stream).Succeeded());
  WaveFormat mix;
  ASSERT_TRUE(stream->GetMixFormat(&mix).Succeeded());
  platform::audio::StreamFlags flags;
  flags.loopback = true;
  // A loopback stream on the headphones in their mix format gives unloading that sink a session to
  // end.
  ASSERT_TRUE(stream->Initialize(mix, flags, 100000).Succeeded());
  ASSERT_TRUE(stream->RegisterSessionListener(&listener).Succeeded());
  ASSERT_TRUE(stream->Start().Succeeded());

  std::string modules;
  ASSERT_TRUE(daemon_->Pactl({"list", "short", "modules"}, &modules));
  std::string index;
  std::istringstream lines(modules);
  // pactl's short list has one module per line, index first and tab-separated; the line whose
  // arguments name the headphone sink gives the index to unload.
  for (std::string line; std::getline(lines, line);) {
    if (line.find(std::string("sink_name=") + PulseDaemon::kHeadphones) != std::string::npos) {
      index = line.substr(0, line.find('\t'));
    }
  }
  ASSERT_FALSE(index.empty());
  ASSERT_TRUE(daemon_->Pactl({"unload-module", index}));
  EXPECT_TRUE(WaitUntil([&] { return listener.Removed() == PulseDaemon::kHeadphones; }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return listener.disconnected.load(); }, 10s));
  EXPECT_TRUE(stream->UnregisterSessionListener(&listener).Succeeded());
  EXPECT_TRUE(system_->UnregisterEndpointListener(&listener).Succeeded());
  uint32_t frames = 0;
  // Once the device is gone, the stream's calls fail instead of giving packets.
  EXPECT_TRUE(stream->GetNextPacketSize(&frames).Failed());
}

TEST_F(PulseSoundSystemTest, MicrophoneStreamDeliversPacketsAndTakesAVolume) {
  std::unique_ptr<SoundStream> stream;
  ASSERT_TRUE(system_->Activate(PulseDaemon::kMicrophone, &stream).Succeeded());
  const WaveFormat format = WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000);
  WaveFormat closest;
  // Mono 16-bit at 48 kHz must be taken exactly as asked, not through a closest format.
  ASSERT_EQ(stream->IsFormatSupported(format, &closest).code, platform::audio::code::kOk);
  ASSERT_TRUE(stream->Initialize(format, {}, 100000).Succeeded());
  ASSERT_TRUE(stream->Start().Succeeded());
  size_t bytes = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        uint32_t frames = 0;
        if (stream->GetNextPacketSize(&frames).Failed() || frames == 0) return false;
        const uint8_t* data = nullptr;
        uint32_t flags = 0;
        if (stream->AcquirePacket(&data, &frames, &flags).Failed()) return false;
        // Each mono frame is two bytes, so 9600 bytes are 4800 frames, or 100 ms of sound.
        bytes += frames * 2u;
        stream->ReleasePacket(frames);
        return bytes >= 9600;
      },
      10s));
  EXPECT_TRUE(system_->SetInputVolume(PulseDaemon::kMicrophone, 50).Succeeded());
  std::string sources;
  ASSERT_TRUE(daemon_->Pactl({"get-source-volume", PulseDaemon::kMicrophone}, &sources));
  // pactl prints the volume as a percentage, so 50 set through the system shows up as 50%.
  EXPECT_NE(sources.find("50%"), std::string::npos) << sources;
  // The speakers are a sink, not a source, so no input volume is found for them.
  EXPECT_EQ(system_->SetInputVolume(PulseDaemon::kSpeakers, 50).code,
            platform::audio::code::kNotFound);
}

// A capture that holds a packet while the server is killed: the library
// cleans up the lost connection on its own thread, and no call, of the
// stream or of the system, waits for good on it.
TEST_F(PulseSoundSystemTest, AServerKilledWhileAPacketIsHeldHoldsNoCall) {
  std::unique_ptr<SoundStream> stream;
  ASSERT_TRUE(system_->Activate(PulseDaemon::kMicrophone, &stream).Succeeded());
  const WaveFormat format = WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000);
  ASSERT_TRUE(stream->Initialize(format, {}, 100000).Succeeded());
  ASSERT_TRUE(stream->Start().Succeeded());
  // A packet is ready before the kill, so the later AcquirePacket meets a dead connection with
  // data pending.
  ASSERT_TRUE(WaitUntil(
      [&] {
        uint32_t frames = 0;
        return stream->GetNextPacketSize(&frames).Succeeded() && frames > 0;
      },
      10s));

  daemon_->Kill();
  // Detached: a call that never returns must fail the test, not hang it here.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // finished is shared, so the flag outlives the test body if the thread is still running after
  // it.
  std::thread caller([stream = stream.get(), system = system_.get(), finished] {
    // Closes the connection's side of the dead server as every later call does.
    std::vector<EndpointInfo> endpoints;
    system->ActiveEndpoints(Flow::kCapture, &endpoints);
    const uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint32_t flags = 0;
    if (stream->AcquirePacket(&data, &frames, &flags).Succeeded()) stream->ReleasePacket(frames);
    int64_t captured = 0;
    stream->GetPacketCaptureTime(&captured);
    *finished = true;
  });
  caller.detach();
  // The thread gets 30 s; a call that never returns leaves the flag false and fails the assertion.
  ASSERT_TRUE(WaitUntil([&] { return finished->load(); }, 30s));
}

// A server that stops answering (stopped with SIGSTOP): every call gives up
// within the answer limit with kServiceNotRunning, whether the connection
// was made before the stall or is being made during it, and everything works
// again once the server answers.
class PulseStalledServerTest : public testsupport::PulseSystemTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  // This listener does nothing and only serves the register call in SystemCalls.
  struct NullListener : platform::audio::EndpointListener {
    void OnDefaultDeviceChanged(Flow, Role, const std::string&) override {}
  };

  // Every call of the system, by name.
  std::vector<std::pair<std::string, std::function<platform::audio::Result()>>> SystemCalls() {
    return {
        {"endpoints",
         [this] {
           std::vector<EndpointInfo> endpoints;
           return system_->ActiveEndpoints(Flow::kCapture, &endpoints);
         }},
        {"default",
         [this] {
           EndpointInfo endpoint;
           return system_->DefaultEndpoint(Flow::kRender, Role::kConsole, &endpoint);
         }},
        {"activate",
         [this] {
           std::unique_ptr<SoundStream> stream;
           return system_->Activate(PulseDaemon::kMicrophone, &stream);
         }},
        {"volume", [this] { return system_->SetInputVolume(PulseDaemon::kMicrophone, 50); }},
        {"listener",
         [this] {
           // It is unregistered at once on success, so each run of the call starts with no
           // listener registered.
           auto result = system_->RegisterEndpointListener(&listener_);
           if (result.Succeeded()) system_->UnregisterEndpointListener(&listener_);
           return result;
         }},
    };
  }

  static platform::audio::Result OpenAndStart(SoundStream& stream) {
    const auto result =
        stream.Initialize(WaveFormat::Make(WaveFormat::kTagPcm, 16, 1, 48000), {}, 100000);
    // Start runs only when Initialize succeeded, and the first failing result is the one returned.
    return result.Failed() ? result : stream.Start();
  }

  NullListener listener_;
};

TEST_P(PulseStalledServerTest, CallsGiveUpWithinTheLimitAndWorkOnceTheServerAnswers) {
  const bool connectedBeforeTheStall = GetParam();
  // Ample room for a loaded machine; the limit is what matters.
  const auto bound = platform::audio::kServerAnswerLimit + 10s;
  std::unique_ptr<SoundStream> running;
  std::unique_ptr<SoundStream> unopened;
  // One stream is running and one is activated but not initialized, both on a connection made
  // before the pause.
  if (connectedBeforeTheStall) {
    ASSERT_TRUE(system_->Activate(PulseDaemon::kMicrophone, &running).Succeeded());
    ASSERT_TRUE(OpenAndStart(*running).Succeeded());
    ASSERT_TRUE(system_->Activate(PulseDaemon::kMicrophone, &unopened).Succeeded());
  }

  daemon_->Pause();
  if (!connectedBeforeTheStall) {
    // The system is replaced so the one used below has no connection from before the pause.
    platform::audio::SetSoundSystem(nullptr);
    system_ = platform::audio::GetSoundSystem();
  }
  auto calls = SystemCalls();
  if (connectedBeforeTheStall) {
    // Stream calls are tested only when streams were made before the pause.
    calls.emplace_back("stop", [&] { return running->Stop(); });
    calls.emplace_back("initialize", [&] { return OpenAndStart(*unopened); });
  }
  for (const auto& [name, call] : calls) {
    const auto before = std::chrono::steady_clock::now();
    const auto result = call();
    // Each call is timed on its own, and one that outlasts the answer limit plus 10 s fails under
    // its name.
    EXPECT_LT(std::chrono::steady_clock::now() - before, bound) << name;
    // A listener joins a connection already made without asking the server.
    const bool needsAnAnswer = !(connectedBeforeTheStall && name == "listener");
    EXPECT_EQ(result.code, needsAnAnswer ? platform::audio::code::kServiceNotRunning
                                         : platform::audio::code::kOk)
        << name;
  }

  daemon_->Resume();
  ASSERT_TRUE(daemon_->WaitUntilAnswering());
  // The first answer the system sees ends its giving up.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<EndpointInfo> endpoints;
        return system_->ActiveEndpoints(Flow::kCapture, &endpoints).Succeeded();
      },
      30s));
  // Every system call, the listener included, must succeed again after the resume.
  for (const auto& [name, call] : SystemCalls()) EXPECT_TRUE(call().Succeeded()) << name;
  std::unique_ptr<SoundStream> stream;
  ASSERT_TRUE(system_->Activate(PulseDaemon::kMicrophone, &stream).Succeeded());
  ASSERT_TRUE(OpenAndStart(*stream).Succeeded());
  // A new stream that delivers packets shows the connection carries sound again, not only answers.
  EXPECT_TRUE(WaitUntil(
      [&] {
        uint32_t frames = 0;
        return stream->GetNextPacketSize(&frames).Succeeded() && frames > 0;
      },
      10s));
}

// Bool gives false and true, and each run is named by whether the connection came before or during
// the stall.
INSTANTIATE_TEST_SUITE_P(Connection, PulseStalledServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("MadeBeforeTheStall")
                                              : std::string("MadeDuringTheStall");
                         });

TEST(PulseSoundWithoutServerTest, EveryCallFailsWithoutAServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tavix-no-server", 1);
  // A fresh system makes its connection against the unreachable address.
  platform::audio::SetSoundSystem(nullptr);
  auto system = platform::audio::GetSoundSystem();
  std::vector<EndpointInfo> endpoints;
  EXPECT_TRUE(system->ActiveEndpoints(Flow::kRender, &endpoints).Failed());
  std::unique_ptr<SoundStream> stream;
  EXPECT_TRUE(system->Activate("x", &stream).Failed());
  // The system is dropped again so no later code gets one bound to the dead address.
  platform::audio::SetSoundSystem(nullptr);
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
