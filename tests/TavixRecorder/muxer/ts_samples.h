// Samples for the muxer tests: made-up ADTS frames and H.264 access units of
// any size, and the splitting of real encoder output into samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "muxer/TsMuxer.h"

namespace muxertest {

using Bytes = std::vector<uint8_t>;

// An ADTS header (AAC-LC, 44.1 kHz, stereo) declaring size bytes, then filler.
Bytes MakeAdtsFrame(size_t size, uint8_t fill = 0x5A);
// A start code and an IDR NAL header, then filler.
Bytes MakeVideoSample(size_t size, uint8_t fill = 0xA5);

struct Sample {
  bool video = false;
  uint32_t timeMs = 0;
  Bytes bytes;
};

// Writes the samples in the given order; the stream is the outputs joined.
std::string Mux(TsMuxer& muxer, const std::vector<Sample>& samples);
std::string Mux(const std::vector<Sample>& samples);

// An Annex B byte stream cut into access units (one coded picture each,
// with the parameter sets and SEI that precede it).
std::vector<Bytes> SplitAccessUnits(const std::string& stream);
// An ADTS stream cut into frames; stops at the first damaged header.
std::vector<Bytes> SplitAdtsFrames(const std::string& stream);

// PID and continuity counter of each 188-byte packet.
struct PacketHeader {
  uint32_t pid;
  bool unitStart;
  int adaptationControl;
  int counter;
};
std::vector<PacketHeader> PacketHeaders(const std::string& stream);

}  // namespace muxertest
