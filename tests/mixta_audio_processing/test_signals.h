// Signals and measurements shared by the sound processing tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/library_log.h"

namespace aptest {

constexpr double kPi = 3.14159265358979323846;

// Every frame gets one rounded sine value, copied into each channel, so all channels are identical
// and interleaved; the phase is zero at frame 0. For example, 500 Hz at 16000 Hz repeats every 32
// frames.
inline std::vector<std::int16_t> Sine(int sampleRate, int channels, double frequency,
                                      double amplitude, std::size_t framesPerChannel) {
  std::vector<std::int16_t> samples(framesPerChannel * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < framesPerChannel; ++i) {
    const double value = amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(i) /
                                              static_cast<double>(sampleRate));
    for (int c = 0; c < channels; ++c) {
      samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<std::int16_t>(std::lround(value));
    }
  }
  return samples;
}

// Gaussian samples with mean zero and the given deviation. With mt19937, one seed gives the same
// sequence each run on a given standard library.
inline std::vector<std::int16_t> WhiteNoise(std::size_t count, double deviation,
                                            unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, deviation);
  std::vector<std::int16_t> samples(count);
  for (auto& sample : samples) {
    // Clamping to the int16 range before rounding keeps the narrowing cast in range when a tail
    // value exceeds full scale.
    const double value = std::max(-32768.0, std::min(32767.0, normal(generator)));
    sample = static_cast<std::int16_t>(std::lround(value));
  }
  return samples;
}

// The pointer looks into the vector's own storage, in host byte order. It stays valid only while
// the vector lives and is not resized.
inline const unsigned char* Bytes(const std::vector<std::int16_t>& samples) {
  return reinterpret_cast<const unsigned char*>(samples.data());
}

inline std::vector<std::int16_t> ToSamples(const unsigned char* data, std::size_t bytes) {
  // An odd trailing byte is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> samples(bytes / 2);
  std::memcpy(samples.data(), data, samples.size() * 2);
  return samples;
}

inline double Rms(const std::vector<std::int16_t>& samples, std::size_t from = 0,
                  std::size_t to = static_cast<std::size_t>(-1)) {
  // The range is [from, to), clamped to the vector's size, so the default covers everything from
  // `from` to the end. An empty range gives 0.
  to = std::min(to, samples.size());
  if (from >= to) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * double(samples[i]);
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Takes an amplitude ratio: 10 gives 20 dB, and 2 gives about 6 dB.
inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Fits a sine of the given frequency (any phase) to one channel of an
// interleaved signal and returns the signal-to-residual ratio in dB.
inline double SineFitSnrDb(const std::vector<std::int16_t>& samples, int channels, int channel,
                           int sampleRate, double frequency, std::size_t fromFrame,
                           std::size_t frames, double* amplitude = nullptr) {
  double sinSum = 0.0;
  double cosSum = 0.0;
  // The phase is taken from the absolute frame index, so the fit is referenced to frame 0, not to
  // fromFrame. The caller keeps fromFrame + frames within the signal.
  for (std::size_t i = fromFrame; i < fromFrame + frames; ++i) {
    const double x = samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    const double w = 2.0 * kPi * frequency * static_cast<double>(i) / sampleRate;
    sinSum += x * std::sin(w);
    cosSum += x * std::cos(w);
  }
  // Correlating with sin and cos and scaling by 2/N gives the least-squares coefficients exactly
  // when the window holds whole periods. At 500 Hz and 16000 Hz, that means multiples of 32
  // frames.
  const double a = 2.0 * sinSum / static_cast<double>(frames);
  const double b = 2.0 * cosSum / static_cast<double>(frames);
  double signal = 0.0;
  double residual = 0.0;
  for (std::size_t i = fromFrame; i < fromFrame + frames; ++i) {
    const double x = samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    const double w = 2.0 * kPi * frequency * static_cast<double>(i) / sampleRate;
    const double fitted = a * std::sin(w) + b * std::cos(w);
    signal += fitted * fitted;
    residual += (x - fitted) * (x - fitted);
  }
  // sqrt(a² + b²) is the fitted amplitude whatever the phase.
  if (amplitude != nullptr) *amplitude = std::sqrt(a * a + b * b);
  // The residual is floored at 1e-9, so a perfect fit gives a large finite ratio instead of
  // dividing by zero.
  return 10.0 * std::log10(signal / std::max(residual, 1e-9));
}

// Collects the library's log lines.
using LogCapture = testsupport::LibraryLog;

}  // namespace aptest
