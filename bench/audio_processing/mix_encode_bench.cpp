// How many times faster than real time the recorder's sound path runs: two
// 48 kHz stereo inputs resampled and mixed to 44.1 kHz stereo, then AAC
// encoded, in the 10 ms blocks the capture side delivers. The counter
// "realtime_x" is seconds of sound handled per second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mixta_audio_processing/AudioEncoder.h"
#include "mixta_audio_processing/PCMMixer.h"

namespace {

constexpr int kInputRate = 48000;
// 480 frames per 10 ms block.
constexpr int kBlockFrames = kInputRate / 100;
constexpr int kSeconds = 10;

std::vector<std::int16_t> StereoTone(double frequency, double amplitude) {
  // Ten seconds of interleaved stereo: 48000 × 10 × 2 = 960000 samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kInputRate) * kSeconds * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const auto value = static_cast<std::int16_t>(
        amplitude * std::sin(2.0 * 3.14159265358979 * frequency * static_cast<double>(i) / kInputRate));
    samples[i * 2] = value;
    // The right channel is the left one halved by integer division.
    samples[i * 2 + 1] = static_cast<std::int16_t>(value / 2);
  }
  return samples;
}

void MixAndEncodeTwoStereoInputs(benchmark::State& state) {
  const auto microphone = StereoTone(440.0, 8000.0);
  const auto systemSound = StereoTone(1000.0, 12000.0);
  audiomixer::MixConfiguration config;
  config.input1SampleRate = kInputRate;
  config.input1Channels = 2;
  config.input1BitsPerSample = 16;
  config.input2SampleRate = kInputRate;
  config.input2Channels = 2;
  config.input2BitsPerSample = 16;

  std::int64_t encodedBytes = 0;
  for (auto _ : state) {
    // Mixer and encoder are rebuilt each iteration, so every pass starts from empty buffers and
    // includes their set-up in the time.
    audiomixer::PCMMixer mixer;
    AudioEncoder encoder;
    unsigned long inputSamples = 0;
    unsigned long maxOutputBytes = 0;
    if (mixer.TryInit(config) == audiomixer::InitFailed ||
        !encoder.Init(44100, 2, &inputSamples, &maxOutputBytes)) {
      state.SkipWithError("set-up failed");
      return;
    }
    std::vector<std::int16_t> pending;
    std::vector<unsigned char> out(maxOutputBytes);
    // 480 frames × 2 channels × 2 bytes = 1920 bytes per block and input.
    const unsigned int blockBytes = kBlockFrames * 2 * 2;
    for (std::size_t block = 0; block < static_cast<std::size_t>(kSeconds) * 100; ++block) {
      const std::size_t offset = block * kBlockFrames * 2;
      mixer.PushInput1Data(reinterpret_cast<const unsigned char*>(microphone.data() + offset),
                           blockBytes);
      mixer.PushInput2Data(reinterpret_cast<const unsigned char*>(systemSound.data() + offset),
                           blockBytes);
      unsigned char* mixed = nullptr;
      unsigned int mixedBytes = 0;
      while (mixer.GetMixData(mixed, mixedBytes)) {
        const std::size_t before = pending.size();
        // mixedBytes / 2 whole 16-bit samples are kept; an odd last byte is dropped.
        pending.resize(before + mixedBytes / 2);
        std::memcpy(pending.data() + before, mixed, mixedBytes / 2 * 2);
      }
      std::size_t used = 0;
      // Only whole encoder frames of inputSamples are encoded; the rest waits in pending for the
      // next block.
      while (pending.size() - used >= inputSamples) {
        const int written = encoder.Encode(reinterpret_cast<int*>(pending.data() + used),
                                           static_cast<unsigned int>(inputSamples), out.data(),
                                           static_cast<unsigned int>(out.size()));
        if (written > 0) encodedBytes += written;
        used += inputSamples;
      }
      // Drops the consumed samples from the front and keeps the remainder.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }
  // kIsRate divides by the elapsed time, so iterations × 10 s of sound over the seconds worked
  // gives how many times faster than real time.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                         benchmark::Counter::kIsRate);
  // Encoded bits per second of sound, in kbit/s, averaged over all iterations.
  state.counters["aac_kbit_s"] = static_cast<double>(encodedBytes) * 8.0 / 1000.0 /
                                 (static_cast<double>(state.iterations()) * kSeconds);
}

}  // namespace

// UseRealTime makes the rate counter use wall-clock time rather than CPU time.
BENCHMARK(MixAndEncodeTwoStereoInputs)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
