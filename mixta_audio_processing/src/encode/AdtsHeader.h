// The 7-byte ADTS header (no CRC) that frames each raw AAC-LC block so that
// players and muxers can find frame boundaries and the stream's format.
#pragma once

#include <cstddef>

namespace mixta_ap {

constexpr std::size_t kAdtsHeaderBytes = 7;

// The sampling-frequency index of an ADTS header, -1 for a rate it cannot name.
int AdtsSampleRateIndex(int sampleRate);

// Writes the header of one frame whose raw payload has payloadBytes bytes.
// False when a field cannot hold the value (rate, channels or length).
bool WriteAdtsHeader(unsigned char* out, int sampleRate, int channels, std::size_t payloadBytes);

}  // namespace mixta_ap
