// Sample conversions shared by the mixer and the voice-processing classes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mixta_ap {

inline std::int16_t ReadSample(const unsigned char* at) {
  std::int16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline void WriteSample(unsigned char* at, std::int16_t value) {
  std::memcpy(at, &value, sizeof value);
}

// Truncates toward zero. Converting an out-of-range float to an integer is
// undefined, so the value first saturates to 32 bits (NaN counts as 0), then
// to 16 bits: a wrapped sample would be a full-scale click.
inline std::int16_t FloatToSample(float value) {
  if (std::isnan(value)) return 0;
  std::int32_t wide;
  if (value >= 2147483647.0f) {
    wide = std::numeric_limits<std::int32_t>::max();
  } else if (value <= -2147483648.0f) {
    wide = std::numeric_limits<std::int32_t>::min();
  } else {
    wide = static_cast<std::int32_t>(value);
  }
  if (wide > 32767) return 32767;
  if (wide < -32768) return -32768;
  return static_cast<std::int16_t>(wide);
}

}  // namespace mixta_ap
