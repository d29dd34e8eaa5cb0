// A walk through an H.264 Annex B byte stream: its NAL units in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

constexpr int kNalNonIdrSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

struct NalUnit {
  std::size_t offset;  // of its start code
  std::size_t size;    // start code included
  int type;
  int refIdc;  // nal_ref_idc: 0 for a picture nothing is predicted from
};

inline std::vector<NalUnit> NalUnits(const uint8_t* data, std::size_t size) {
  std::vector<NalUnit> units;
  std::vector<std::size_t> starts;  // of each start code, 3 or 4 bytes
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
      headers.push_back(i + 3);
      i += 3;
    }
  }
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
    units.push_back({starts[n], end - starts[n], data[headers[n]] & 0x1F, (data[headers[n]] >> 5) & 3});
  }
  return units;
}

// NAL unit types of an Annex B buffer, in order.
inline std::vector<int> NalTypes(const uint8_t* data, std::size_t size) {
  std::vector<int> types;
  for (const NalUnit& unit : NalUnits(data, size)) types.push_back(unit.type);
  return types;
}

// A skip picture as the recorder's encoder writes one: a single non-IDR
// slice that is no reference, and nothing else. Its other pictures are all
// references (no B pictures).
inline bool IsSkipPicture(const uint8_t* data, std::size_t size) {
  const std::vector<NalUnit> units = NalUnits(data, size);
  return units.size() == 1 && units[0].type == kNalNonIdrSlice && units[0].refIdc == 0;
}

inline bool Contains(const std::vector<int>& values, int value) {
  for (int v : values) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace testsupport
