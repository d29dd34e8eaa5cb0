// Capture cost at 48 kHz stereo, loopback and microphone: CPU time of the
// capture thread per second of captured sound, and the allocations that
// thread makes in its packet loop (the target is none).
//
//   audio_capture_bench            the simulated sound system, real time
//   audio_capture_bench --pulse    the PulseAudio server of PULSE_SERVER
//                                  (its default sink and default source)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sim_sound_system.h"

namespace {

// Allocations counted on the one thread being watched.
std::atomic<long> g_allocations{0};
// Set by OnData on the capture thread, so operator new counts only that thread's allocations from
// its first callback on.
thread_local bool t_watched = false;

// RUSAGE_THREAD measures the calling thread, so this must run on the capture thread; it adds user
// and system time in ms, e.g. 1 s user plus 500000 us system gives 1500 ms.
double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

struct Measure {
  std::atomic<long long> bytes{0};
  std::atomic<bool> measuring{false};
  double cpuAtStart = 0;
  double cpuAtEnd = 0;
  long allocationsAtStart = 0;
  long allocationsAtEnd = 0;
  long long bytesAtStart = 0;
  long long bytesAtEnd = 0;
  // Only OnData advances phase, from 0 to 1 to 2; Run polls it from the main thread.
  std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 done
  long long bytesPerSecond = 0;
  long long warmUpBytes = 0;
  long long measuredBytes = 0;

  // On the capture thread, inside the callback.
  void OnData(unsigned int count, unsigned int channels, unsigned int rate, unsigned long format) {
    t_watched = true;
    if (bytesPerSecond == 0) {
      // Bytes per sample per channel from the format value: 2 gives 2, 4 gives 3, 1 gives 1, 32
      // gives 8, anything else 4. At 48000 Hz, 2 channels and width 2: 192000 bytes/s, a
      // 96000-byte warm-up and 960000 measured bytes.
      const int width = format == 2 ? 2 : format == 4 ? 3 : format == 1 ? 1 : format == 32 ? 8 : 4;
      bytesPerSecond = static_cast<long long>(rate) * channels * width;
      warmUpBytes = bytesPerSecond / 2;
      measuredBytes = bytesPerSecond * 5;
    }
    // count is treated as bytes; the atomic add returns the new total.
    const long long total = bytes += count;
    // The first callback past the warm-up starts the measurement and the first one past five more
    // seconds ends it; both CPU readings come from the capture thread.
    if (phase == 0 && total >= warmUpBytes) {
      cpuAtStart = ThreadCpuMs();
      allocationsAtStart = g_allocations;
      bytesAtStart = total;
      phase = 1;
    } else if (phase == 1 && total - bytesAtStart >= measuredBytes) {
      cpuAtEnd = ThreadCpuMs();
      allocationsAtEnd = g_allocations;
      bytesAtEnd = total;
      phase = 2;
    }
  }

  void Report(const char* label) const {
    // Seconds come from the bytes actually measured, which can exceed five seconds by part of the
    // last packet.
    const double seconds = static_cast<double>(bytesAtEnd - bytesAtStart) / bytesPerSecond;
    std::printf("%-10s %6.3f ms CPU per captured second, %ld allocations in the packet loop\n",
                label, (cpuAtEnd - cpuAtStart) / seconds, allocationsAtEnd - allocationsAtStart);
  }
};

template <typename Capture>
bool Run(const char* label, Capture& capture, const mixta::audio_capture::AudioDeviceInfo& device,
         const std::function<void()>& feed) {
  Measure measure;
  capture.RegisterDataCallback(
      [&](const unsigned char*, unsigned int count, unsigned long format, unsigned int channels,
          unsigned int rate) { measure.OnData(count, channels, rate, format); });
  if (!capture.Start(device, 2)) {
    std::printf("%-10s could not start\n", label);
    return false;
  }
  // Gives up after 30 s when too little sound arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (measure.phase != 2 && std::chrono::steady_clock::now() < deadline) {
    // Only the simulated microphone needs feeding, on this thread every 10 ms.
    if (feed) feed();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The callback holds measure by reference, so capture stops and the callback is removed before
  // measure leaves scope.
  capture.Stop();
  capture.UnRegisterDataCallback();
  if (measure.phase != 2) {
    std::printf("%-10s too little sound arrived\n", label);
    return false;
  }
  measure.Report(label);
  return true;
}

}  // namespace

// A replacement allocator pairs its own malloc and free; the compiler cannot
// see that and warns about the pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_watched) ++g_allocations;
  // Size 0 is rounded up to 1 byte so that each call returns its own pointer.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form also goes to free, matching malloc in operator new.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  using namespace mixta::audio_capture;
  // Only an exact "--pulse" as the first argument selects PulseAudio.
  const bool pulse = argc > 1 && std::strcmp(argv[1], "--pulse") == 0;
  std::shared_ptr<platform::audio::SimSoundSystem> sim;
  // The simulated speaker mixes 32-bit float and the microphone 16-bit PCM, both stereo at 48 kHz;
  // they are made the default for all roles so isDefault devices find them.
  if (!pulse) {
    sim = std::make_shared<platform::audio::SimSoundSystem>();
    platform::audio::SimEndpoint speaker;
    speaker.id = "speaker";
    speaker.name = "Speaker";
    speaker.mixFormat =
        platform::audio::WaveFormat::Make(platform::audio::WaveFormat::kTagFloat, 32, 2, 48000);
    sim->AddEndpoint(speaker);
    platform::audio::SimEndpoint microphone;
    microphone.id = "microphone";
    microphone.name = "Microphone";
    microphone.flow = platform::audio::Flow::kCapture;
    microphone.mixFormat =
        platform::audio::WaveFormat::Make(platform::audio::WaveFormat::kTagPcm, 16, 2, 48000);
    sim->AddEndpoint(microphone);
    sim->SetDefaultForAllRoles(platform::audio::Flow::kRender, "speaker");
    sim->SetDefaultForAllRoles(platform::audio::Flow::kCapture, "microphone");
    platform::audio::SetSoundSystem(sim);
  }
  std::printf("48 kHz stereo 16-bit, %s\n", pulse ? "PulseAudio" : "simulated endpoints");

  AudioDeviceInfo render;
  render.isDefault = true;
  render.type = kRenderDevice;
  LookbackCapture loopback;
  bool ok = Run("loopback", loopback, render, nullptr);

  AudioDeviceInfo capture;
  capture.isDefault = true;
  capture.type = kCaptureDevice;
  MicrophoneCapture microphone;
  // The simulated microphone gets 10 ms of sound every 10 ms.
  const std::vector<uint8_t> tenMs(1920, 0x11);
  std::function<void()> feed;
  if (sim) feed = [&] { sim->FeedMicrophone("microphone", tenMs); };
  // Run comes first in the expression, so the microphone is measured even after a loopback
  // failure.
  ok = Run("microphone", microphone, capture, feed) && ok;
  // Clears the sound system set above; in PulseAudio mode nothing was set.
  platform::audio::SetSoundSystem(nullptr);
  return ok ? 0 : 1;
}
