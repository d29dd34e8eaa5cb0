// One block of sound as it travels through the recording's rings: PCM from a
// capture, or one AAC frame from the mixer. Copies share the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct PcmData {
  std::shared_ptr<std::string> data;
  std::int32_t bitsPerSample = 0;
  std::int32_t channels = 0;
  std::int32_t sampleRate = 0;
  // Milliseconds of the recording's sound clock.
  std::uint32_t pts = 0;
  // PCM from a capture: when its first sample was captured and when the
  // capture handed it over, in microseconds of the recording's clock.
  std::int64_t capturedUs = 0;
  std::int64_t arrivedUs = 0;
};
