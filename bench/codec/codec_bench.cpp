// Frames per second of the libx264 encoder at 1920 x 1080 with the recorder's
// settings (25 fps, 5000 kbps), and of the ARGB conversion in front of it.
//
//   build/bin/codec_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ArgbConverter.h"
#include "codec/FFmpegEncodec.h"
#include "bench/support/desktop_picture.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Cycling 25 different pictures keeps the encoder's input changing; at 25 fps the set repeats once
// a second.
constexpr int kDistinctPictures = 25;

using benchsupport::DesktopPicture;

class PictureSet {
 public:
  PictureSet(int width, int height) {
    for (int i = 0; i < kDistinctPictures; ++i) pictures_.push_back(DesktopPicture(width, height, i));
  }
  // The index is taken modulo 25, so 27 gives picture 2.
  uint8_t* Picture(int64_t index) { return pictures_[index % kDistinctPictures].data(); }

 private:
  std::vector<std::vector<uint8_t>> pictures_;
};

void BM_Libx264Encode1080p(benchmark::State& state) {
  PictureSet pictures(kWidth, kHeight);
  FFmpegEncodec encoder;
  int64_t bytes = 0;
  // Adds up the size of every sample the encoder hands out, including those that come during
  // Flush.
  encoder.SetOutputCallback(
      [&bytes](std::shared_ptr<MemH264Sample> sample) { bytes += sample->Size(); });
  // A nonzero return or an encoder that is not ready skips the benchmark instead of timing it.
  if (encoder.ReConfig(kWidth, kHeight, kWidth, kHeight, 25, 5000) != 0 || !encoder.IsReady()) {
    state.SkipWithError("libx264 did not open");
    return;
  }
  int64_t index = 0;
  for (auto _ : state) {
    // Timestamps are index * 40, that is 40 ms apart, or 25 fps; only the first frame passes true
    // as EncodeFrame's second argument.
    auto image = std::make_shared<ImageBuffer>(pictures.Picture(index), kWidth, kHeight, index * 40);
    if (encoder.EncodeFrame(image, index == 0) != 0) {
      state.SkipWithError("encoding failed");
      break;
    }
    ++index;
  }
  // Flush after the loop lets frames still held by the encoder add their bytes.
  encoder.Flush();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(index), benchmark::Counter::kIsRate);
  // Bit rate as if the encoded frames played at 25 fps: 250 frames and 6,250,000 bytes are 10 s
  // and 50,000 kbit, giving 5000.
  state.counters["kbps_at_25fps"] =
      index > 0 ? static_cast<double>(bytes) * 8 / 1000 / (static_cast<double>(index) / 25) : 0;
}
BENCHMARK(BM_Libx264Encode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_ArgbToI420(benchmark::State& state) {
  const int srcWidth = static_cast<int>(state.range(0));
  const int srcHeight = static_cast<int>(state.range(1));
  std::vector<uint8_t> source = DesktopPicture(srcWidth, srcHeight, 0);
  // The destination planes are always 1920 x 1080, whatever size the source is.
  std::vector<uint8_t> y(static_cast<std::size_t>(kWidth) * kHeight);
  // U and V are each a quarter of Y: 960 x 540.
  std::vector<uint8_t> u(y.size() / 4), v(y.size() / 4);
  ArgbConverter converter;
  for (auto _ : state) {
    const int result = converter.ToI420(source.data(), srcWidth * 4, srcWidth, srcHeight, y.data(),
                                        kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth,
                                        kHeight);
    benchmark::DoNotOptimize(result);
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArgbToI420)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_ArgbToNV12(benchmark::State& state) {
  std::vector<uint8_t> source = DesktopPicture(kWidth, kHeight, 0);
  std::vector<uint8_t> y(static_cast<std::size_t>(kWidth) * kHeight);
  // NV12's interleaved UV plane is half the size of Y, with a row stride of kWidth.
  std::vector<uint8_t> uv(y.size() / 2);
  ArgbConverter converter;
  for (auto _ : state) {
    const int result = converter.ToNV12(source.data(), kWidth * 4, kWidth, kHeight, y.data(),
                                        kWidth, uv.data(), kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(result);
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArgbToNV12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
