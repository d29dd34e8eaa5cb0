// Muxer throughput in MB/s of sample bytes, for the writer thread's budget:
// a 1080p recording brings a few hundred kB of H.264 and 23 AAC frames a
// second. Run: build/bin/ts_muxer_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "muxer/TsMuxer.h"

namespace {

// Sample bytes per second in MB (10^6 bytes), beside the library's own rate.
void ReportMegabytesPerSecond(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["MB"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)) / 1e6,
      benchmark::Counter::kIsRate);
}

std::vector<uint8_t> Filled(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// One H.264 access unit per call, 40 ms apart.
void BM_WriteVideo(benchmark::State& state) {
  const std::vector<uint8_t> sample = Filled(static_cast<size_t>(state.range(0)));
  TsMuxer muxer;
  uint32_t timeMs = 0;
  uint64_t written = 0;
  for (auto _ : state) {
    const TsOutputBuffer& out =
        muxer.WriteVideo(sample.data(), static_cast<uint32_t>(sample.size()), timeMs);
    benchmark::DoNotOptimize(out.data);
    written += out.size;
    timeMs += 40;
  }
  ReportMegabytesPerSecond(state);
  state.counters["ts_bytes_per_call"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteVideo)->Arg(2000)->Arg(30000)->Arg(200000)->Arg(2 * 1024 * 1024);

// One AAC frame per call, 23 ms apart.
void BM_WriteAudio(benchmark::State& state) {
  std::vector<uint8_t> frame = Filled(static_cast<size_t>(state.range(0)));
  TsMuxer muxer;
  uint32_t timeMs = 0;
  for (auto _ : state) {
    const TsOutputBuffer& out =
        muxer.WriteAudio(frame.data(), static_cast<uint32_t>(frame.size()), timeMs);
    benchmark::DoNotOptimize(out.data);
    timeMs += 23;
  }
  ReportMegabytesPerSecond(state);
}
BENCHMARK(BM_WriteAudio)->Arg(370)->Arg(800);

}  // namespace

BENCHMARK_MAIN();
